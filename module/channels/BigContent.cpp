/*
 * Reads the settings block afresh on each call; a false answer leaves *report as it was.
 */
#include "channels/BigContent.h"

#include "sections/SettingsBlock.h"

namespace cg {

bool IsBigContentSize(uint64_t size, bool* report) {
  SettingsBlock settings;
  if (!ReadSettingsBlock(&settings) || !settings.IsBigContent(size)) return false;
  if (report != nullptr) *report = settings.ReportsBigContent();
  return true;
}

}  // namespace cg

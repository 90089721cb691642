/*
 * Channel and prompt reads share one helper, which maps the whole section read-only, takes a
 * single byte and hands it back by value, so no pointer into the mapping outlives the call.
 */
#include "sections/SwitchBlock.h"

#include "sections/SharedMemoryView.h"
#include "platform/LastError.h"

namespace cg {
namespace {

SwitchReading ReadByteAt(size_t offset, std::string_view sectionName) {
  SwitchReading reading;
  SharedMemoryView view;
  const void* bytes = nullptr;
  if (view.CreateOrOpen(sectionName, SwitchBlock::kSize, ShmAccess::kRead)) {
    bytes = view.Map(0, SwitchBlock::kSize, ShmAccess::kRead);
  }
  if (bytes == nullptr) {
    // Taken while the view is still in scope, so that its clean-up cannot replace the error code
    // first.
    reading.error = platform::GetLastError();
    return reading;
  }
  reading.mapped = true;
  reading.value = static_cast<const volatile uint8_t*>(bytes)[offset];
  return reading;
}

}  // namespace

SwitchReading ReadChannelSwitch(int index, std::string_view sectionName) {
  if (index < 0 || index >= SwitchBlock::kChannelCount) {
    SwitchReading outside;
    outside.mapped = true;
    return outside;
  }
  // Channel 23, for example, is byte 36 + 23 = 59.
  return ReadByteAt(SwitchBlock::kChannelSwitchesOffset + static_cast<size_t>(index), sectionName);
}

SwitchReading ReadPromptSwitch(std::string_view sectionName) {
  return ReadByteAt(SwitchBlock::kPromptSwitchOffset, sectionName);
}

uint8_t GetChannelSwitch(int index) { return ReadChannelSwitch(index).value; }

}  // namespace cg

// dlpagent settings: the settings block field by field, under the keys of SettingsKeys.h. `set`
// reads the published block, changes one field and publishes it whole, so the other fields keep
// what the agent published.
#include <cstdio>

#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/SettingsKeys.h"
#include "tools/dlpagent/SharedSections.h"

namespace cg::dlpagent {
namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: dlpagent settings [--owner UID] COMMAND\n"
      "  show [--json]   print every field of the settings block as KEY: VALUE\n"
      "  set KEY VALUE   change one field; the others keep what was published\n"
      "keys:\n",
      out);
  PrintSettingKeys(out);
}

SectionOutcome Run(const Args& args, const PublishTarget& target, bool json) {
  const std::string& command = args[0];
  if (command == "show" && args.size() == 1) return ShowSettings(target, json);
  if (command == "set" && args.size() == 3) {
    return EditSettings(
        [&](SettingsBlock* image, std::string* why) {
          return ApplySetting(args[1], args[2], image, why);
        },
        target);
  }
  return UsageError();
}

}  // namespace

int RunSettings(const Args& args) { return RunSectionGroup("settings", &Usage, args, &Run); }

}  // namespace cg::dlpagent

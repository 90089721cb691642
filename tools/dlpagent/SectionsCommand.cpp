// dlpagent section: the first spelling of the switch and settings blocks' commands, kept for the
// scripts that use it; the switch and settings groups name the same changes field by field. Each
// command reads the block, changes what it names and publishes it whole (SharedSections.h).
#include <cstdio>
#include <string>

#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/SettingsKeys.h"
#include "tools/dlpagent/SharedSections.h"

namespace cg::dlpagent {
namespace {

// The argument counts shown here are enforced in Run, so a new or changed command has to be edited
// in both places.
void Usage(FILE* out) {
  std::fputs(
      "usage: dlpagent section [--owner UID] COMMAND\n"
      "  show [--json]                     print both blocks' fields\n"
      "  switch CHANNEL VALUE              set the switch byte of sub-channel CHANNEL (0-63)\n"
      "  prompt on|off                     ask for encrypted archives' passwords, or not\n"
      "  bigfile LIMIT [ACTION]            big-file limit in bytes (0: nothing is big) and its\n"
      "                                    action (\"access\": big files pass without a report)\n"
      "  scantime SECONDS [on|off]         the file-access scan time limit and its switch\n"
      "  fragments N                       match fragments kept per rule in incident logs\n"
      "  severity INDEX NUMBER WEIGHT NAME one entry of the severity table (INDEX 0-15)\n"
      "  severities COUNT                  the number of severity entries in use\n"
      "'dlpagent switch' and 'dlpagent settings' make the same changes by field name.\n",
      out);
}

// Sets `key` from args[1] and, when given, `optionalKey` from args[2].
SectionOutcome SetFields(const Args& args, const char* key, const char* optionalKey,
                         const PublishTarget& target) {
  return EditSettings(
      [&](SettingsBlock* image, std::string* why) {
        // Both values go into the same image within one edit, and a first value that is refused
        // skips the second. "bigfile 1000 access" sets big_file_limit to 1000 and big_file_action
        // to access. A null optionalKey is fine only because the callers that pass one have
        // checked that there are exactly two arguments.
        return ApplySetting(key, args[1], image, why) &&
               (args.size() < 3 || ApplySetting(optionalKey, args[2], image, why));
      },
      target);
}

// Picks the command by its name and exact argument count, where count includes the name itself:
// "switch 5 1" has count 3. args must not be empty, since args[0] is read at once.
SectionOutcome Run(const Args& args, const PublishTarget& target, bool json) {
  const std::string& command = args[0];
  const size_t count = args.size();
  if (command == "show" && count == 1 && json) return ShowBothJson(target);
  if (command == "show" && count == 1) {
    // Both blocks are printed even if the first one fails. The settings' failure is the one
    // returned; otherwise the outcome of the switches decides.
    SectionOutcome settings = ShowSettings(target);
    SectionOutcome switches = ShowSwitches(target);
    return settings.status != kDone ? settings : switches;
  }
  if (command == "switch" && count == 3) return SetChannelSwitch(args[1], args[2], target);
  if (command == "prompt" && count == 2) return SetPromptSwitch(args[1], target);
  if (command == "bigfile" && (count == 2 || count == 3)) {
    return SetFields(args, "big_file_limit", "big_file_action", target);
  }
  if (command == "scantime" && (count == 2 || count == 3)) {
    return SetFields(args, "scan_time", "time_limit_switch", target);
  }
  // No optional key here: the count of 2 rules out a third argument.
  if (command == "fragments" && count == 2) return SetFields(args, "fragments", nullptr, target);
  if (command == "severities" && count == 2) {
    return SetFields(args, "severity_count", nullptr, target);
  }
  if (command == "severity" && count == 5) {
    return EditSettings(
        [&](SettingsBlock* image, std::string* why) {
          // INDEX, NUMBER, WEIGHT and NAME are passed on as text in the order of the usage line;
          // checking them is left to ApplySeverityEntry.
          return ApplySeverityEntry(args[1], args[2], args[3], args[4], image, why);
        },
        target);
  }
  // Reached by unknown commands and equally by known ones with the wrong number of arguments, such
  // as "switch 5".
  return UsageError();
}

}  // namespace

int RunSections(const Args& args) { return RunSectionGroup("section", &Usage, args, &Run); }

}  // namespace cg::dlpagent

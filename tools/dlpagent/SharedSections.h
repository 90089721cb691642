// The one implementation behind the section, switch and settings groups: what the agent publishes
// for the host in the switch block and the settings block. Each group is a spelling over these
// functions; none of them prints on its own except the show functions (stdout) and
// RunSectionGroup (the help and the reasons on stderr).
#ifndef CG_TOOLS_DLPAGENT_SHAREDSECTIONS_H_
#define CG_TOOLS_DLPAGENT_SHAREDSECTIONS_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

// What one command came to: its exit status and, unless done, why (may be empty for a usage
// error, which then shows the group's usage).
struct SectionOutcome {
  int status = kDone;
  std::string why;
};

inline SectionOutcome UsageError(std::string why = {}) { return {kUsage, std::move(why)}; }

// A group's commands. REQUIRES: args is not empty and holds no --owner or --json option; `json`
// is set only for a show command.
using SectionCommands = SectionOutcome (*)(const Args& args, const PublishTarget& target,
                                           bool json);

// Runs a group: takes "--owner UID" out of the arguments into the publish target and "--json"
// (show commands only), answers --help on stdout (0), and runs `commands`. A reason
// is printed after "dlpagent GROUP: " on stderr. Answers the exit status.
int RunSectionGroup(std::string_view group, void (*usage)(FILE* out), const Args& args,
                    SectionCommands commands);

// Sets the switch byte of sub-channel `item` (0-63) to `value` (0-255).
SectionOutcome SetChannelSwitch(std::string_view item, std::string_view value,
                                const PublishTarget& target);

// Sets the encrypted-archive prompt switch to "on" or "off".
SectionOutcome SetPromptSwitch(std::string_view onOff, const PublishTarget& target);

// Changes fields of the settings block: reads the published block (the defaults when there is
// none yet), lets `edit` change the image and publishes it whole. An edit that answers false is a
// usage error with its reason, and nothing is published; a block that cannot be read is a failure,
// so that the defaults never overwrite what the agent published. The edit is tried on a default
// image first, so a usage error is told before the block is read.
// REQUIRES: whether `edit` succeeds depends on its arguments only, not on the image.
using SettingsEdit = std::function<bool(SettingsBlock* image, std::string* why)>;
SectionOutcome EditSettings(const SettingsEdit& edit, const PublishTarget& target);

// Print a block on stdout: whether it is published, then its fields (SettingsKeys.h spelling for
// the settings; the prompt and every sub-channel switch that is not 0 for the switches). With
// `json` one JSON object: {"published": BOOL, "fields": {KEY: VALUE, ...}, "severities": [...]}
// for the settings, {"published": BOOL, "prompt": BOOL, "sub_channels": [{"item": N, "value": V}]}
// for the switches.
SectionOutcome ShowSettings(const PublishTarget& target, bool json = false);
SectionOutcome ShowSwitches(const PublishTarget& target, bool json = false);
// Both blocks as one JSON object {"settings": {...}, "switches": {...}}.
SectionOutcome ShowBothJson(const PublishTarget& target);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_SHAREDSECTIONS_H_

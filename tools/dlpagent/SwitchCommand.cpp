// dlpagent switch: the switch block, one byte per sub-channel and the encrypted-archive password
// prompt. A switch is written in place, so the host sees it at its next command.
#include <cstdio>

#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/SharedSections.h"

namespace cg::dlpagent {
namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: dlpagent switch [--owner UID] COMMAND\n"
      "  show [--json]    print the prompt switch and every sub-channel switch that is not 0\n"
      "  set ITEM VALUE   set the switch byte of sub-channel ITEM (0-63) to VALUE (0-255);\n"
      "                   for Outlook (23): 0 off, 1 scan after answering, 2 scan before\n"
      "  prompt on|off    ask for encrypted archives' passwords before scanning them, or not\n",
      out);
}

SectionOutcome Run(const Args& args, const PublishTarget& target, bool json) {
  const std::string& command = args[0];
  if (command == "show" && args.size() == 1) return ShowSwitches(target, json);
  if (command == "set" && args.size() == 3) return SetChannelSwitch(args[1], args[2], target);
  if (command == "prompt" && args.size() == 2) return SetPromptSwitch(args[1], target);
  return UsageError();
}

}  // namespace

int RunSwitch(const Args& args) { return RunSectionGroup("switch", &Usage, args, &Run); }

}  // namespace cg::dlpagent

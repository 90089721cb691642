// cgctl's command line: global options, one command with its options, and the call it makes.
//   cgctl [GLOBAL...] COMMAND [ARGS...]      (global options may also follow the command)
// docs/cgctl.md lists every command and option.
#ifndef CG_TOOLS_CGCTL_COMMANDLINE_H_
#define CG_TOOLS_CGCTL_COMMANDLINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cgctl/CgctlCall.h"

namespace cg::cgctl {

// What the command line may depend on besides its words.
struct CommandContext {
  std::string currentDirectory;  // relative paths are made absolute against it
  int64_t now = 0;               // the default "event_time", seconds since 1970
};

// Parses `args` (without the program name) into *options. Files named on the command line (policy,
// --json-file, --second-file) are read here. Answers false with a one-line message in *error.
bool ParseCommandLine(const std::vector<std::string>& args, const CommandContext& context,
                      CgctlOptions* options, std::string* error);

// The usage text.
const char* UsageText();

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_COMMANDLINE_H_

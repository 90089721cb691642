// The print guard's settings: the [print] section of the agent's common configuration
// (DIR/conf/agent.conf).
//
//   [print]
//   unreachable = hold      what a job gets when the host does not answer for it:
//                           hold (default) the job waits in the queue until it is released,
//                           cancel the job is cancelled, pass the job prints unchecked
#ifndef CG_GUARDS_CUPS_PRINTGUARDSETTINGS_H_
#define CG_GUARDS_CUPS_PRINTGUARDSETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace cg::cups_guard {

enum class WhenUnreachable { kHold, kCancel, kPass };

struct PrintGuardSettings {
  WhenUnreachable unreachable = WhenUnreachable::kHold;
};

// Reads the [print] section of an agent.conf text ("key = value" lines, '#' or ';' comments).
// A value it does not know keeps the default, and a line for it goes into *warnings.
PrintGuardSettings ParsePrintGuardSettings(std::string_view conf,
                                           std::vector<std::string>* warnings);

// The same from a file; a missing file gives the defaults.
PrintGuardSettings LoadPrintGuardSettings(const std::string& path,
                                          std::vector<std::string>* warnings);

const char* WhenUnreachableName(WhenUnreachable value);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_PRINTGUARDSETTINGS_H_

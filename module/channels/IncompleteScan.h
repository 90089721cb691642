// What a checkpoint does with content it could not read in full (a limit cut in, the scan's time
// ran out, an archive's member list stayed locked, the request record was too long to read) when
// what it did read held no hit. The agent's common configuration says, in section "dlp":
//   incomplete_scan = block | pass | confirm
// block (also when the key is missing, empty or unknown: a checkpoint that cannot read something
// does not wave it through), pass (with an incident), or confirm (the user is asked, as for a
// rule's confirmation).
#ifndef CG_CHANNELS_INCOMPLETESCAN_H_
#define CG_CHANNELS_INCOMPLETESCAN_H_

#include <string>

namespace cg {

enum class IncompleteScanAction { kBlock, kPass, kConfirm };

// Reads the setting now (a change takes effect with the next decision). An unknown value is
// logged at level 35 and read as block.
IncompleteScanAction ReadIncompleteScanAction();

// "block", "pass" or "confirm".
const char* IncompleteScanActionName(IncompleteScanAction action);

// The notice for the user: that the content could not be checked in full, why, and what was done.
std::string IncompleteScanNotice(const std::string& reason, bool blocked);

}  // namespace cg

#endif  // CG_CHANNELS_INCOMPLETESCAN_H_

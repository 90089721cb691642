// The listing of what the engine's detection store keeps (fingerprints, record sets), shared by
// the fingerprint and edm groups: "NAME<TAB>SUMMARY" lines, or with --json one array of
// {"name", "summary"} objects.
#ifndef CG_TOOLS_DLPAGENT_STORELISTING_H_
#define CG_TOOLS_DLPAGENT_STORELISTING_H_

#include <vector>

#include "Common/VnDetectionStore.h"

namespace cg::dlpagent {

// Prints the entries on stdout; answers kDone.
int PrintStoreEntries(const std::vector<vndlp::wrapper::CVnStoreEntry>& entries, bool json);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_STORELISTING_H_

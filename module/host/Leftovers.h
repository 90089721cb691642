// What an earlier run of the host left behind when it ended without cleaning up (killed during a
// scan, a password test or an incident write): the module's scratch folders below dlptemp, the
// password test's files below the user's dlpExtract folder, and the incident spool's temporary
// entries. None of it is needed once that run is gone, and some of it is the plain text of what
// was being scanned.
#ifndef CG_HOST_LEFTOVERS_H_
#define CG_HOST_LEFTOVERS_H_

#include <cstdint>
#include <ctime>

namespace cg::host {

struct LeftoverCount {
  uint64_t entries = 0;  // files and folders removed
  uint64_t bytes = 0;    // the bytes of the files among them
};

// Removes the leftovers made before `before` (a modification time: entries of the running host
// are newer) and logs how much went, when anything did. Call it once this host owns its tree
// (its socket listens), so that no other host's files are taken for leftovers.
LeftoverCount RemoveLeftoversOfEarlierRun(std::time_t before);

}  // namespace cg::host

#endif  // CG_HOST_LEFTOVERS_H_

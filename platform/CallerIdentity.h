// The account of the process a call is being handled for: the host's RPC server records the
// caller's credentials (SO_PEERCRED) on the thread that runs the call. Files a caller names are
// opened by the host with its own rights, so before the host reads a file for a caller it asks
// whether the caller itself could read it: a local user must not learn, through decisions or
// incident snippets, what files of others hold.
#ifndef CG_PLATFORM_CALLERIDENTITY_H_
#define CG_PLATFORM_CALLERIDENTITY_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace cg::platform {

struct CallerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Stores the caller of the call running on this thread and answers true; false outside a call.
bool CurrentCaller(CallerIdentity* caller);

// Marks the calling thread as handling a call of `caller` (copied) for the scope's lifetime.
class ScopedCaller {
 public:
  explicit ScopedCaller(const CallerIdentity& caller);
  ~ScopedCaller();
  ScopedCaller(const ScopedCaller&) = delete;
  ScopedCaller& operator=(const ScopedCaller&) = delete;

 private:
  CallerIdentity m_caller;
  const CallerIdentity* m_previous;
};

// The caller's groups: its primary group, then the supplementary groups of its account (only the
// primary group when the account is not known).
std::vector<gid_t> GroupsOf(const CallerIdentity& caller);

// Whether `caller` may read the file at `path` (UTF-8): it can search every folder on the way and
// read the file, by the owner, group (primary and supplementary) and other bits; root may read
// everything. A path that does not exist answers true (there is nothing to learn from it).
bool MayRead(const CallerIdentity& caller, const std::string& path);

// MayRead for the current call's caller; true outside a call (the host's own work).
bool CallerMayRead(const std::string& path);

}  // namespace cg::platform

#endif  // CG_PLATFORM_CALLERIDENTITY_H_

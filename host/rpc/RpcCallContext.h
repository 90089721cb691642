// The identity of the process that made the RPC call running on this thread: the credentials the
// kernel recorded for the caller's connection (SO_PEERCRED), in place of the RPC runtime's
// authentication of the caller.
#ifndef CG_HOST_RPC_RPCCALLCONTEXT_H_
#define CG_HOST_RPC_RPCCALLCONTEXT_H_

#include <sys/types.h>

#include "platform/CallerIdentity.h"

namespace cg::host {

struct RpcCaller {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Stores the caller of the call that runs on the calling thread and answers true; false (and
// *caller untouched) outside a dispatched call. Any thread may ask about its own call.
bool CurrentRpcCaller(RpcCaller* caller);

// Marks the calling thread as running a call of `caller` for the scope's lifetime.
class ScopedRpcCaller {
 public:
  explicit ScopedRpcCaller(const RpcCaller& caller);
  ~ScopedRpcCaller();
  ScopedRpcCaller(const ScopedRpcCaller&) = delete;
  ScopedRpcCaller& operator=(const ScopedRpcCaller&) = delete;

 private:
  platform::ScopedCaller m_scope;
};

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCCALLCONTEXT_H_

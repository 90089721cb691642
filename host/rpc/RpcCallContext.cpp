#include "host/rpc/RpcCallContext.h"

#include "platform/CallerIdentity.h"

namespace cg::host {

// The caller is kept by the platform layer, where the controllers ask whether it may read a file.
bool CurrentRpcCaller(RpcCaller* caller) {
  platform::CallerIdentity identity;
  if (!platform::CurrentCaller(&identity)) return false;
  *caller = RpcCaller{identity.pid, identity.uid, identity.gid};
  return true;
}

ScopedRpcCaller::ScopedRpcCaller(const RpcCaller& caller)
    : m_scope(platform::CallerIdentity{caller.pid, caller.uid, caller.gid}) {}

ScopedRpcCaller::~ScopedRpcCaller() = default;

}  // namespace cg::host

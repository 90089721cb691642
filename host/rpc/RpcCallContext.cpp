#include "host/rpc/RpcCallContext.h"

namespace cg::host {
namespace {
thread_local const RpcCaller* t_caller = nullptr;
}

bool CurrentRpcCaller(RpcCaller* caller) {
  if (t_caller == nullptr) return false;
  *caller = *t_caller;
  return true;
}

ScopedRpcCaller::ScopedRpcCaller(const RpcCaller& caller) : m_previous(t_caller) {
  t_caller = &caller;
}

ScopedRpcCaller::~ScopedRpcCaller() { t_caller = m_previous; }

}  // namespace cg::host

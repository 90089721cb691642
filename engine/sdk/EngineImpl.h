// What a CVnDLP holds: the compiled policy (or the reason it did not compile), the limits, the
// hooks.
#ifndef VNDLP_ENGINE_SDK_ENGINEIMPL_H_
#define VNDLP_ENGINE_SDK_ENGINEIMPL_H_

#include <memory>
#include <string>

#include "Common/VnDLP.h"
#include "engine/config/EngineLimits.h"
#include "engine/policy/CompiledPolicy.h"

namespace vndlp::wrapper {

struct CVnDLP::Impl {
  std::shared_ptr<const engine::CompiledPolicy> policy;  // null when the policy did not compile
  std::unique_ptr<policyengine::CVnPolicyBuilder> builder;
  std::string error;
  engine::EngineLimits limits;
  bool trace = false;
  PFuncScanAfter scanAfter = nullptr;
  void* scanAfterUser = nullptr;
  PFuncScanCompleted scanCompleted = nullptr;
  void* scanCompletedUser = nullptr;
};

}  // namespace vndlp::wrapper

#endif  // VNDLP_ENGINE_SDK_ENGINEIMPL_H_

// What a CVnDLP holds: the state its scans read (the compiled policy, the limits, the hooks) and
// the reason the policy did not compile.
#ifndef VNDLP_ENGINE_SDK_ENGINEIMPL_H_
#define VNDLP_ENGINE_SDK_ENGINEIMPL_H_

#include <string>

#include "Common/VnDLP.h"
#include "engine/scan/ScanState.h"

namespace vndlp::wrapper {

struct CVnDLP::Impl : engine::EngineState {
  std::string error;
};

}  // namespace vndlp::wrapper

#endif  // VNDLP_ENGINE_SDK_ENGINEIMPL_H_

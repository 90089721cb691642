// What a CVnOutput holds: the state a scan fills (engine/scan/ScanState.h).
#ifndef VNDLP_ENGINE_SDK_OUTPUTIMPL_H_
#define VNDLP_ENGINE_SDK_OUTPUTIMPL_H_

#include "Common/VnDLP.h"
#include "engine/scan/ScanState.h"

namespace vndlp::wrapper {

struct CVnOutput::Impl : engine::OutputState {};

}  // namespace vndlp::wrapper

#endif  // VNDLP_ENGINE_SDK_OUTPUTIMPL_H_

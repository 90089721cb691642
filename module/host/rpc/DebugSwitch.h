// The debug-output switch: 0 or 1, read from the registry value "DlpDebug" once at attach. When it
// is 1 the RPC server routines write one debug line per call. Written only during attach (and by
// tests), read without locking afterwards.
#ifndef CG_HOST_RPC_DEBUGSWITCH_H_
#define CG_HOST_RPC_DEBUGSWITCH_H_

#include <cstdint>

namespace cg::host {

uint32_t DebugOutputSwitch();
void SetDebugOutputSwitch(uint32_t value);

}  // namespace cg::host

#endif  // CG_HOST_RPC_DEBUGSWITCH_H_

// Tick counts: CLOCK_MONOTONIC milliseconds. GetTickCount wraps at 32 bits as on Windows.
#ifndef CG_PLATFORM_TICK_H_
#define CG_PLATFORM_TICK_H_

#include <cstdint>

namespace cg::platform {

uint64_t GetTickCount64();
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace cg::platform

#endif  // CG_PLATFORM_TICK_H_

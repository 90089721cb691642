/*
 * Scales a monotonic clock reading to whole milliseconds.
 */
#include "platform/Tick.h"

#include <time.h>

namespace cg::platform {

uint64_t GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncates: 2 s and 5999999 ns give 2005.
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace cg::platform

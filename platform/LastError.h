// The calling thread's last error, as Windows keeps it (GetLastError/SetLastError). Platform calls
// that fail store the errno they saw.
#ifndef CG_PLATFORM_LASTERROR_H_
#define CG_PLATFORM_LASTERROR_H_

#include <cstdint>

namespace cg::platform {

uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace cg::platform

#endif  // CG_PLATFORM_LASTERROR_H_

// Whole writes to a file descriptor.
#ifndef CG_PLATFORM_FDIO_H_
#define CG_PLATFORM_FDIO_H_

#include <string_view>

namespace cg::platform {

// Writes all of `data` to `fd`, again after an interrupted write. False when a write fails (errno
// tells why) or writes nothing; what was written before stays written.
bool WriteAll(int fd, std::string_view data);

}  // namespace cg::platform

#endif  // CG_PLATFORM_FDIO_H_

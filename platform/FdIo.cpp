/*
 * Repeats write(2) until the view is empty, dropping from its front what each call took.
 */
#include "platform/FdIo.h"

#include <errno.h>
#include <unistd.h>

namespace cg::platform {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace cg::platform

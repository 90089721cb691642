// Whole writes to a file descriptor.
#ifndef CG_PLATFORM_FDIO_H_
#define CG_PLATFORM_FDIO_H_

#include <unistd.h>

#include <string_view>

namespace cg::platform {

// A descriptor closed when the holder goes (or is given another).
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Gives up the descriptor without closing it.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Writes all of `data` to `fd`, again after an interrupted write. False when a write fails (errno
// tells why) or writes nothing; what was written before stays written.
bool WriteAll(int fd, std::string_view data);

}  // namespace cg::platform

#endif  // CG_PLATFORM_FDIO_H_

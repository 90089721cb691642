/*
 * Turns view paths into paths relative to m_fd and opens them with openat2, which makes the kernel
 * enforce the limits during the lookup itself instead of in a separate check beforehand. Open and
 * OpenParent both go through Relative and OpenBeneath, so they share the same limits. The object
 * owns m_fd and closes it when it goes.
 */
#include "guards/usb/VolumeRoot.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace cg::usb {
namespace {

// The view path relative to the top folder: "/" is ".", "/a/b" is "a/b".
std::string Relative(const std::string& path) {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return start == path.size() ? std::string(".") : path.substr(start);
}

int OpenBeneath(int root, const std::string& relative, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof(how));
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof(how));
    if (fd >= 0) return int(fd);
    // EAGAIN means that a rename or mount elsewhere disturbed the lookup, so it is repeated just
    // like an interrupted call.
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
}

}  // namespace

VolumeRoot::VolumeRoot(const std::string& folder)
    : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

VolumeRoot::~VolumeRoot() {
  if (m_fd >= 0) ::close(m_fd);
}

int VolumeRoot::Open(const std::string& path, int flags, mode_t mode) const {
  return OpenBeneath(m_fd, Relative(path), flags, mode);
}

int VolumeRoot::OpenParent(const std::string& path, std::string* name) const {
  const std::string relative = Relative(path);
  if (relative == ".") return -EINVAL;
  const size_t slash = relative.rfind('/');
  *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // "/a/b" splits into parent "a" and name "b", and "/b" into "." and "b". A trailing slash leaves
  // an empty name and is refused; *name has been overwritten by then.
  if (name->empty() || *name == "." || *name == "..") return -EINVAL;
  const std::string parent = slash == std::string::npos ? "." : relative.substr(0, slash);
  return OpenBeneath(m_fd, parent, O_PATH | O_DIRECTORY, 0);
}

}  // namespace cg::usb

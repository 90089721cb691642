/*
 * Replaces a file in one step and reads a file up to a size limit. The write gives a temporary
 * file its mode, fills, flushes and closes it, and only then renames it over the target, so the
 * path never shows a half-written file. The read checks the opened descriptor, not the path, and
 * gives back the whole content or an error.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FdIo.h"
#include "platform/Paths.h"

namespace cg::platform {
namespace {

// "WHAT: strerror(errno)", the message every failure of this file carries.
std::string Reason(const std::string& what, int errnoValue) {
  return what + ": " + std::strerror(errnoValue);
}

}  // namespace

cg::Status WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return cg::Status::FromErrno(errno, "cannot create a temporary file beside " + path);
  auto abandon = [&](const std::string& what) {
    // close and unlink may change errno, so the reason of the failed step is saved first.
    const int saved = errno;
    ::close(fd);
    ::unlink(name.data());
    return cg::Status::FromErrno(saved, what);
  };
  // mkostemp creates the file with mode 0600; fchmod then sets the bits asked for, without the
  // umask applied.
  if (::fchmod(fd, mode) != 0) return abandon("cannot set the mode of " + path);
  if (!WriteAll(fd, data)) return abandon("cannot write " + path);
  if (::fsync(fd) != 0) return abandon("cannot flush " + path);
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(name.data());
    return cg::Status::FromErrno(saved, "cannot write " + path);
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(name.data());
    return cg::Status::FromErrno(saved, "cannot rename the new " + path + " into place");
  }
  // The new file is already in place, so a failure to open or flush the folder does not change the
  // result.
  const std::string folder = DirName(path);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return cg::Status::Ok();
}

cg::Result<std::string> ReadWholeFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int saved = errno;
    const std::string message = Reason("cannot open " + path, saved);
    if (saved == ENOENT) return cg::Status::NotFound(message);
    return cg::Status::IoError(message);
  }
  const std::string tooLarge =
      Reason(path + " is larger than " + std::to_string(maxBytes) + " bytes", EFBIG);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return cg::Status::InvalidArgument(Reason(path + " is not a regular file", EINVAL));
  }
  if (uint64_t(st.st_size) > maxBytes) {
    ::close(fd);
    return cg::Status::LimitExceeded(tooLarge);
  }
  std::string data;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return cg::Status::FromErrno(saved, "cannot read " + path);
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is checked again before each append: with a
    // limit of 100, 80 bytes held and 30 just read, the call fails.
    if (data.size() + size_t(n) > maxBytes) {
      ::close(fd);
      return cg::Status::LimitExceeded(tooLarge);
    }
    data.append(block, size_t(n));
  }
  ::close(fd);
  return data;
}

}  // namespace cg::platform

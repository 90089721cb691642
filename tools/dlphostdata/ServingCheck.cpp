/*
 * Finds out which process serves a Unix socket by connecting to it and asking the kernel for the
 * peer's pid. The wait repeats that probe until the answer is this process or time runs out. The
 * log search is separate and reads only the end of the file.
 */
#include "tools/dlphostdata/ServingCheck.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace cg::hostdata {

std::optional<pid_t> ListeningProcess(const std::string& path) {
  sockaddr_un address{};
  // sun_path must also hold the terminating NUL copied below: with its 108 bytes on Linux, a path
  // of 107 bytes fits and one of 108 is refused.
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::optional<pid_t> pid;
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
    pid = peer.pid;
  }
  ::close(fd);
  return pid;
}

bool WaitUntilWeListen(const std::string& path, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // An empty result never equals a pid, and another process's pid does not end the wait either.
    // Probing before the deadline test gives even a zero timeout one try.
    if (ListeningProcess(path) == ::getpid()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string LastServerFailure(const std::string& logPath) {
  constexpr off_t kTail = 64 * 1024;
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat st {};
  std::string tail;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // With a tail of 65536 bytes, a log of 100000 bytes is read from offset 34464.
    const off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
    tail.resize(size_t(st.st_size - from));
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), from);
    // Cuts off the zero bytes that a short or failed read leaves behind.
    tail.resize(got > 0 ? size_t(got) : 0);
  }
  ::close(fd);
  constexpr std::string_view kMarker = "[dlp][channelguard][rpc] cannot";
  const size_t at = tail.rfind(kMarker);
  if (at == std::string::npos) return {};
  const size_t end = tail.find('\n', at);
  return tail.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace cg::hostdata

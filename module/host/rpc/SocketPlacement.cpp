/*
 * Clears the way for bind() on a socket path, going from the outside in. The path length is
 * checked first, then the folder is created and examined, and only then the entry at the path
 * itself. An old socket is probed with a real connection, and just a refused connection lets it be
 * unlinked. Each check returns at once, so a rejected entry stays untouched.
 */
#include "host/rpc/SocketPlacement.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/Paths.h"

namespace cg::host {
namespace {

constexpr mode_t kFolderMode = 0755;

// Creates every missing folder of `folder` with mode 0755 (whatever the umask).
bool MakeFolders(const std::string& folder, int* error) {
  if (folder.empty()) return true;
  struct stat st;
  // Anything that exists ends the recursion, even a link or a file; PrepareSocketPath examines the
  // final folder afterwards.
  if (::lstat(folder.c_str(), &st) == 0) return true;
  if (errno != ENOENT) {
    *error = errno;
    return false;
  }
  // Parents come first, since mkdir creates one level only.
  if (!MakeFolders(platform::DirName(folder), error)) return false;
  // EEXIST means someone else made the folder after the lstat above, which is just as good.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    *error = errno;
    return false;
  }
  ::chmod(folder.c_str(), kFolderMode);
  return true;
}

// Answers true when a server accepts connections on the socket at `path`.
bool SocketIsLive(const std::string& path, int* error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return true;  // cannot tell: keep the file
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The caller has checked that the path and its terminating null fit in sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool live =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // Saved before close, which may overwrite errno.
  const int connectError = errno;
  ::close(fd);
  // Only ECONNREFUSED proves that nobody listens. Any other failure counts as live with *error
  // set, so the file is kept.
  if (!live && connectError != ECONNREFUSED) {
    *error = connectError;
    return true;
  }
  return live;
}

}  // namespace

SocketPathStatus PrepareSocketPath(const std::string& path, int* error) {
  *error = 0;
  sockaddr_un probe{};
  // The null needs a byte too: with a 108-byte sun_path, 107 characters fit and 108 are refused.
  if (path.empty() || path.size() >= sizeof(probe.sun_path)) return SocketPathStatus::kTooLong;

  const std::string folder = platform::DirName(path);
  if (!MakeFolders(folder, error)) return SocketPathStatus::kFolderUnusable;
  if (!folder.empty()) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
      *error = errno;
      return SocketPathStatus::kFolderUnusable;
    }
    if (!S_ISDIR(st.st_mode)) return SocketPathStatus::kFolderUnusable;
    if (st.st_uid != ::geteuid()) return SocketPathStatus::kFolderOwner;
    // Others who may write the folder could swap the socket, unless the sticky bit stops them.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return SocketPathStatus::kFolderUnusable;
    }
  }

  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SocketPathStatus::kReady;
    *error = errno;
    return SocketPathStatus::kIoError;
  }
  if (S_ISLNK(st.st_mode)) return SocketPathStatus::kIsLink;
  if (st.st_uid != ::geteuid()) return SocketPathStatus::kOtherOwner;
  if (!S_ISSOCK(st.st_mode)) return SocketPathStatus::kNotSocket;
  // True covers two cases, told apart by *error: nonzero is a failed probe, zero a server that
  // answered.
  if (SocketIsLive(path, error)) {
    return *error != 0 ? SocketPathStatus::kIoError : SocketPathStatus::kInUse;
  }
  // ENOENT is fine here: the stale file is already gone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = errno;
    return SocketPathStatus::kIoError;
  }
  return SocketPathStatus::kReady;
}

const char* SocketPathStatusText(SocketPathStatus status) {
  switch (status) {
    case SocketPathStatus::kReady: return "ready";
    case SocketPathStatus::kTooLong: return "path too long for a socket";
    case SocketPathStatus::kFolderUnusable: return "runtime folder unusable";
    case SocketPathStatus::kFolderOwner: return "runtime folder owned by another user";
    case SocketPathStatus::kIsLink: return "path is a symbolic link";
    case SocketPathStatus::kOtherOwner: return "path owned by another user";
    case SocketPathStatus::kNotSocket: return "path is not a socket";
    case SocketPathStatus::kInUse: return "another server listens on the socket";
    case SocketPathStatus::kIoError: return "system error";
  }
  return "unknown";
}

}  // namespace cg::host

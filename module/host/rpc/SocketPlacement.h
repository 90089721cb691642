// Where the server's socket file goes, and how an old one is replaced at start.
//
// The runtime folder is the server's own: missing folders are created 0755, so that local users can
// reach the socket but only the server can create or remove files in it. The final folder must be a
// real folder (not a link) owned by the server's user that nobody else may write into (unless its
// sticky bit keeps them from removing what is not theirs). An existing entry at
// the socket path is never followed: a link, a file of another user or anything but a socket is
// refused and left alone; a socket of our own is removed only when it is stale (nobody accepts on
// it); a live one means another server runs, and is refused too.
#ifndef CG_HOST_RPC_SOCKETPLACEMENT_H_
#define CG_HOST_RPC_SOCKETPLACEMENT_H_

#include <string>

namespace cg::host {

enum class SocketPathStatus {
  kReady,           // nothing at the path (any stale socket was removed)
  kTooLong,         // does not fit a Unix-domain socket address
  kFolderUnusable,  // the folder cannot be created, is a link, not a folder, or open to writers
  kFolderOwner,     // the folder belongs to another user
  kIsLink,          // the path is a symbolic link
  kOtherOwner,      // the path belongs to another user
  kNotSocket,       // the path is a file, folder or device
  kInUse,           // a live server accepts on the socket
  kIoError,         // a system call failed; see the errno
};

// Makes `path` ready for bind(). Answers the status and, for a failing system call, its errno in
// *error (0 otherwise). Not thread-safe against another server preparing the same path.
SocketPathStatus PrepareSocketPath(const std::string& path, int* error);

const char* SocketPathStatusText(SocketPathStatus status);

}  // namespace cg::host

#endif  // CG_HOST_RPC_SOCKETPLACEMENT_H_

#include "HostLeaving.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace noticewinui {
namespace {

std::atomic<bool> g_left{false};

// The pipe lives as long as the library: its read end is polled by every window, and it is never
// drained, so every window asked after the host left sees it too.
struct LeavingPipe {
  int fds[2] = {-1, -1};
  LeavingPipe() {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
};

LeavingPipe& Pipe() {
  static LeavingPipe pipe;
  return pipe;
}

}  // namespace

void HostLeaves() {
  if (g_left.exchange(true)) return;
  if (Pipe().fds[1] >= 0) {
    ssize_t ignored = write(Pipe().fds[1], "x", 1);
    (void)ignored;
  }
}

bool HostLeft() { return g_left.load(); }

int HostLeavingFd() { return Pipe().fds[0]; }

}  // namespace noticewinui

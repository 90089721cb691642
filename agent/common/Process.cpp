/*
 * Runs a helper program to its end under one deadline and answers what became of it. RunProgram
 * spawns the child with its output on a pipe, drains that pipe until it closes, the time is up or
 * the caller cancels, and then polls for the exit. Both phases share the deadline and the cancel
 * descriptor, and every path that leaves the second phase because of either one has ended and
 * reaped the child first. The other two functions tell a caller whether a desktop program is worth
 * starting at all.
 */
#include "Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace korbase {
namespace {

constexpr int kEndGraceMs = 1000;

// A zero timeout makes this a mere look at the descriptor; a hang-up or error counts as readable
// too, and -1 (no descriptor) never does.
bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Ends `pid` and reaps it: SIGTERM first so a dialog can close its window, SIGKILL after a grace.
void EndProgram(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  // Checks every 10 ms, so at most about 100 times before the grace ends. A waitpid failure other
  // than EINTR means there is no child left to wait for.
  for (int waited = 0; waited < kEndGraceMs; waited += 10) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput,
                         int cancelFd) {
  ProgramResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the new program; only the copy that dup2 makes as
  // descriptor 1 survives the exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with default signal dispositions and an empty mask, whatever the host set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its write end, or the read below would never see the end of the output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool open = true;
  char buffer[4096];
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The time left is computed anew on each turn, so a program that keeps writing cannot stretch
    // the timeout.
    if (left <= 0) break;
    pollfd p[2] = {{pipeFds[0], POLLIN, 0}, {cancelFd, POLLIN, 0}};
    int n = poll(p, cancelFd >= 0 ? 2 : 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only leaves the loop; the wait below looks at cancelFd again and does the ending, unless the
    // program has already exited by itself.
    if (cancelFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
      break;
    }
    // Output beyond the bound is read and thrown away, because a program facing a full pipe would
    // block and never exit. With a bound of 10 and 8 bytes stored, a read of 5 adds 2.
    size_t room = maxOutput > result.output.size() ? maxOutput - result.output.size() : 0;
    result.output.append(buffer, std::min(room, size_t(got)));
  }
  close(pipeFds[0]);

  // The program closed its output (or the time is up, or the caller cancelled): wait for it until
  // the deadline.
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Checked before cancel and deadline, so a program that has already finished reports its exit
    // code even when one of them is due as well.
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return result;
    if (Readable(cancelFd)) {
      EndProgram(pid);
      result.cancelled = true;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      return result;
    }
    usleep(10000);
  }
  // A program ended by a signal of its own keeps exitCode at -1 with neither flag set.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

bool DesktopSessionPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool ProgramOnPath(const std::string& name) {
  // A name with a slash would not be looked up on PATH by the spawn either, so it is refused here.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string folders(path);
  size_t start = 0;
  // The "<=" lets the search reach the part after a last ':'; empty parts are skipped rather than
  // read as the current folder.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate = folder + "/" + name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace korbase

/*
 * Starts and stops view daemons, taking the mount table as the proof of what happened. GuardVolume
 * forks the daemon and polls until a view shows on top of the folder, the child ends or the time
 * runs out. UnguardVolume goes the other way: it unmounts first, which makes the daemon leave its
 * loop, and then waits for the pid that the view's source column named. No state is kept between
 * calls, so a view can be removed by a different process than the one that started it.
 */
#include "guards/usbmounts/GuardControl.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace cg::usb {
namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr auto kStep = std::chrono::milliseconds(20);

// Looks at the topmost mount only: a view with another file system mounted over it does not count.
bool ViewAt(const std::string& mountPoint, MountEntry* view = nullptr) {
  const std::vector<MountEntry> table = ReadMountTable();
  const MountEntry* top = TopMountAt(table, mountPoint);
  if (top == nullptr || !IsView(*top)) return false;
  if (view != nullptr) *view = *top;
  return true;
}

}  // namespace

std::string CanonicalFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string folder(real);
  ::free(real);
  struct stat st;
  // realpath also resolves plain files, so the type is checked separately.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return folder;
}

GuardOutcome GuardVolume(const std::string& daemon, const std::string& mountPoint,
                         const std::string& logFile) {
  GuardOutcome outcome;
  const std::string folder = CanonicalFolder(mountPoint);
  if (folder.empty()) {
    outcome.message = mountPoint + " is not a folder";
    return outcome;
  }
  if (ViewAt(folder)) {
    outcome.message = folder + " is guarded already";
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.message = std::string("cannot start the guard: ") + std::strerror(errno);
    return outcome;
  }
  // The child gets a session of its own, so signals from the caller's terminal do not reach the
  // daemon.
  if (pid == 0) {
    ::setsid();
    // Both descriptors close at exec, but the copies made by dup2 do not inherit that flag, so the
    // daemon keeps them as its standard streams.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execl(daemon.c_str(), daemon.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers and buffered output copied from
    // the parent, which then reports "status 127".
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    if (ViewAt(folder)) {
      outcome.ok = true;
      outcome.message = "guarding " + folder;
      return outcome;
    }
    int status = 0;
    // Polls without blocking and reaps the child, so a daemon that fails early is reported at once
    // instead of after the full wait.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      outcome.message = "the guard of " + folder + " ended at once (" +
                        (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                           : "signal " + std::to_string(WTERMSIG(status))) +
                        "); see " + logFile;
      return outcome;
    }
    std::this_thread::sleep_for(kStep);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  outcome.message =
      "the guard of " + folder + " did not mount its view within 10 s; see " + logFile;
  return outcome;
}

GuardOutcome UnguardVolume(const std::string& mountPoint, bool detach) {
  GuardOutcome outcome;
  std::string folder = CanonicalFolder(mountPoint);
  if (folder.empty()) folder = mountPoint;  // a view whose daemon died cannot be looked into
  MountEntry view;
  // The entry is copied before the unmount, because the daemon's pid can no longer be read from
  // the table afterwards.
  if (!ViewAt(folder, &view)) {
    outcome.message = folder + " is not guarded";
    return outcome;
  }
  if (::umount2(folder.c_str(), detach ? MNT_DETACH : 0) != 0) {
    outcome.message = "cannot unguard " + folder + ": " +
                      (errno == EBUSY ? std::string("files on it are open (try again when they "
                                                    "are closed, or use --detach)")
                                      : std::string(std::strerror(errno)));
    return outcome;
  }
  // The daemon ends when its view is gone; its staging folder goes with it.
  WaitForDaemonEnd(ViewDaemonPid(view));
  outcome.ok = true;
  outcome.message = "unguarded " + folder;
  return outcome;
}

bool WaitForDaemonEnd(int pid) {
  // ViewDaemonPid gives 0 when no pid is known. It must not go further, as waitpid and kill take 0
  // to mean the caller's process group.
  if (pid <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    // A daemon that is our own child (the watcher's) is reaped, or it would linger as a zombie.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // Tested after the two checks, so a daemon that ends during the last sleep still counts as
    // ended.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kStep);
  }
}

std::vector<MountEntry> GuardedViews() {
  std::vector<MountEntry> views;
  for (MountEntry& entry : ReadMountTable()) {
    if (IsView(entry)) views.push_back(std::move(entry));
  }
  return views;
}

}  // namespace cg::usb

#include "guards/usbmounts/VolumeWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "guards/usbmounts/GuardControl.h"

namespace cg::usb {
namespace {

void Print(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The daemon of the view now at `folder`; 0 when there is none.
int ViewDaemon(const std::string& folder) {
  const std::vector<MountEntry> table = ReadMountTable();
  const MountEntry* top = TopMountAt(table, folder);
  return top != nullptr && IsView(*top) ? ViewDaemonPid(*top) : 0;
}

}  // namespace

VolumeWatcher::VolumeWatcher(std::vector<std::string> roots, std::string daemon,
                             std::string logFile)
    : m_roots(std::move(roots)), m_daemon(std::move(daemon)), m_logFile(std::move(logFile)) {}

bool VolumeWatcher::UnderRoots(const std::string& mountPoint) const {
  for (const std::string& root : m_roots) {
    if (mountPoint.size() > root.size() + 1 && mountPoint.compare(0, root.size(), root) == 0 &&
        mountPoint[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> VolumeWatcher::Step() {
  std::vector<std::string> done;
  const std::vector<MountEntry> table = ReadMountTable();
  std::set<int> present;
  for (const MountEntry& entry : table) present.insert(entry.id);

  // Views whose volume has gone (a stick pulled out and its mount detached).
  for (const MountEntry& entry : table) {
    if (!IsView(entry) || present.count(entry.parentId) != 0) continue;
    if (!UnderRoots(entry.mountPoint)) continue;
    const GuardOutcome outcome = UnguardVolume(entry.mountPoint, true);
    done.push_back(outcome.message);
  }
  // Volumes we guarded: gone, still viewed, or left without their view.
  std::set<int> settled;  // ejected in this pass: still in the table read above
  for (auto it = m_guarded.begin(); it != m_guarded.end();) {
    const int id = it->first;
    const std::string folder = it->second.folder;
    if (present.count(id) == 0) {
      WaitForDaemonEnd(it->second.daemon);
      done.push_back("volume at " + folder + " gone");
      it = m_guarded.erase(it);
      continue;
    }
    const MountEntry* top = TopMountAt(table, folder);
    if (top != nullptr && top->id == id) {
      // The view was unmounted above its volume: an eject. Once the daemon has let go of the
      // volume, finish the eject, or guard the volume again when it is busy.
      WaitForDaemonEnd(it->second.daemon);
      if (::umount2(folder.c_str(), 0) == 0) {
        done.push_back("ejected " + folder + " (its view was unmounted)");
        settled.insert(id);
        it = m_guarded.erase(it);
        continue;
      }
      const std::string why = std::strerror(errno);
      const GuardOutcome outcome = GuardVolume(m_daemon, folder, m_logFile);
      done.push_back("view of " + folder + " was unmounted but the volume stays (" + why +
                     "): " + outcome.message);
      it->second.daemon = outcome.ok ? ViewDaemon(folder) : 0;
      if (!outcome.ok) {
        settled.insert(id);
        it = m_guarded.erase(it);
        continue;
      }
    }
    ++it;
  }
  // New volumes below the roots.
  for (const MountEntry& entry : table) {
    if (IsView(entry) || m_guarded.count(entry.id) != 0 || settled.count(entry.id) != 0 ||
        !UnderRoots(entry.mountPoint)) {
      continue;
    }
    const MountEntry* top = TopMountAt(table, entry.mountPoint);
    if (top == nullptr || top->id != entry.id) continue;
    const GuardOutcome outcome = GuardVolume(m_daemon, entry.mountPoint, m_logFile);
    done.push_back(outcome.message);
    if (outcome.ok) m_guarded[entry.id] = Guarded{entry.mountPoint, ViewDaemon(entry.mountPoint)};
  }
  return done;
}

void VolumeWatcher::Run(const std::atomic<bool>& stop) {
  // The kernel marks /proc/self/mounts with POLLPRI whenever the table changes.
  const int mounts = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  while (!stop.load()) {
    for (const std::string& line : Step()) Print(line);
    if (mounts >= 0) {
      struct pollfd pfd = {mounts, POLLPRI, 0};
      ::poll(&pfd, 1, 2000);
    } else {
      ::usleep(2000 * 1000);
    }
  }
  if (mounts >= 0) ::close(mounts);
  for (const auto& [id, guarded] : m_guarded) Print(UnguardVolume(guarded.folder, true).message);
  m_guarded.clear();
}

}  // namespace cg::usb

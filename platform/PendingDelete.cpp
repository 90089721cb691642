/*
 * Keeps a text list of paths to remove later and works through it on request. DeleteAtRestart
 * appends a line, and ProcessPendingDeletions reads the lines back, tries each removal and keeps
 * the failures listed. Both hold g_mutex throughout, so an append from another thread cannot fall
 * between the read and the rewrite and be lost.
 */
#include "platform/PendingDelete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/Paths.h"

namespace cg::platform {
namespace {

std::mutex g_mutex;

std::string ListPath() { return JoinPath(CommonAppDataFolder(), "pending-delete.list"); }

}  // namespace

bool DeleteAtRestart(const std::string& path) {
  // A newline inside a path would be read back as two paths.
  if (path.empty() || path.find('\n') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  int fd = ::open(ListPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string line = path + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::close(fd);
  return ok;
}

int ProcessPendingDeletions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string list = ListPath();
  std::ifstream in(list);
  if (!in) return 0;
  std::vector<std::string> remaining;
  int removed = 0;
  std::string path;
  while (std::getline(in, path)) {
    if (path.empty()) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // already gone
    // lstat describes a link itself, so unlink removes the link and not its target. rmdir fails on
    // a folder with content, which then stays listed.
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc == 0) {
      ++removed;
    } else {
      remaining.push_back(path);
    }
  }
  in.close();
  if (remaining.empty()) {
    ::unlink(list.c_str());
  } else {
    std::string tmp = list + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& p : remaining) out << p << '\n';
    }
    ::rename(tmp.c_str(), list.c_str());
  }
  return removed;
}

}  // namespace cg::platform

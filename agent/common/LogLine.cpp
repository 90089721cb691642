/*
 * Appends timestamped lines to a log file that is opened and closed again for each line, so a file
 * or folder removed in between is made anew by the next call. The whole line is built in memory
 * before OpenForAppend is asked for a descriptor.
 */
#include "LogLine.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "platform/Paths.h"

namespace korbase {

bool AppendLogLine(const std::string& file, std::string_view text) {
  if (file.empty()) return false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line = stamp;
  for (char c : text) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  line += '\n';
  int fd = OpenForAppend(file);
  if (fd < 0) return false;
  ssize_t n = write(fd, line.data(), line.size());
  close(fd);
  // A short write counts as a failure and is not continued, since the rest could land behind
  // another writer's line.
  return n == ssize_t(line.size());
}

int OpenForAppend(const std::string& file) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(file.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ENOENT) {
    // Made on first use, and again when someone removed them.
    cg::platform::MakeDirs(cg::platform::DirName(file));
    fd = open(file.c_str(), kFlags, 0600);
  }
  return fd;
}

}  // namespace korbase

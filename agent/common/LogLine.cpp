#include "LogLine.h"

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
  cg::platform::MakeDirs(cg::platform::DirName(file));
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t n = write(fd, line.data(), line.size());
  close(fd);
  return n == ssize_t(line.size());
}

}  // namespace korbase

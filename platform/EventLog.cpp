/*
 * Joins an event's strings into one text and passes it to syslog with the source in front. When
 * the environment names a file, the same event is appended there as a tab-separated line, under a
 * mutex.
 */
#include "platform/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace cg::platform {

bool ReportSystemEvent(const std::string& source, EventType type,
                       const std::vector<std::string>& strings) {
  std::string text;
  for (const auto& s : strings) {
    // Looks at the text so far, not the position: {"", "a", "b"} gives "a: b", while {"a", "",
    // "b"} gives "a: : b".
    if (!text.empty()) text += ": ";
    text += s;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  int priority = type == EventType::kError     ? LOG_ERR
                 : type == EventType::kWarning ? LOG_WARNING
                                               : LOG_INFO;
  // No openlog: the identity is process-wide state that the host owns; the source goes first.
  syslog(LOG_USER | priority, "%s: %s", source.c_str(), text.c_str());

  if (const char* file = std::getenv("CG_EVENTLOG_FILE"); file != nullptr && *file != '\0') {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      std::string line = source + "\t" + text + "\n";
      ssize_t w = ::write(fd, line.data(), line.size());
      (void)w;
      ::close(fd);
    }
  }
  return true;
}

}  // namespace cg::platform

#include "LogFormat.h"

#include <time.h>

#include <cstdio>

#include "kor/KORModules.h"

namespace korbase {

std::string FormatLogLine(std::string_view utf8Text, int32_t level, uint32_t flags) {
  std::string line;
  line.reserve(utf8Text.size() + 40);
  if (flags & Base::kLogTimestamp) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    snprintf(stamp + n, sizeof(stamp) - n, ".%03ld ", long(now.tv_nsec / 1000000));
    line += stamp;
  }
  if (flags & Base::kLogLevelWord) {
    line += '[';
    line += std::to_string(level);
    line += "] ";
  }
  // Runs without a line break are copied whole; each break is written as its escape.
  size_t from = 0;
  for (size_t i = 0; i < utf8Text.size(); ++i) {
    const char c = utf8Text[i];
    if (c != '\n' && c != '\r') continue;
    line.append(utf8Text.data() + from, i - from);
    line += c == '\n' ? "\\n" : "\\r";
    from = i + 1;
  }
  line.append(utf8Text.data() + from, utf8Text.size() - from);
  line += '\n';
  return line;
}

}  // namespace korbase

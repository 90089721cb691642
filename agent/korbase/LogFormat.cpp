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
  for (char c : utf8Text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace korbase

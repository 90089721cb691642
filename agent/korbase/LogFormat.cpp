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
    // The local date and time of a second are formatted once per thread and second.
    thread_local time_t formattedSecond = -1;
    thread_local char seconds[32];
    thread_local size_t secondsLength = 0;
    if (now.tv_sec != formattedSecond) {
      tm local{};
      localtime_r(&now.tv_sec, &local);
      secondsLength = strftime(seconds, sizeof(seconds), "%Y-%m-%d %H:%M:%S", &local);
      formattedSecond = now.tv_sec;
    }
    line.append(seconds, secondsLength);
    const unsigned millis = unsigned(now.tv_nsec / 1000000);
    const char fraction[6] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10),
                              char('0' + millis % 10), ' ', '\0'};
    line.append(fraction, 5);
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

// The form of one log line:
//   2026-12-22 14:15:53.123 [30] text
// The timestamp (local time, milliseconds) is there with flag kLogTimestamp, the level in brackets
// with flag kLogLevelWord. Carriage returns and line feeds inside the text are written as the two
// characters "\r" and "\n", so that one call is always one line of the file.
#ifndef KORBASE_LOGFORMAT_H_
#define KORBASE_LOGFORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korbase {

inline constexpr uint32_t kDefaultLogFlags = 7;  // file, timestamp, level

// The complete line, ending with '\n'.
std::string FormatLogLine(std::string_view utf8Text, int32_t level, uint32_t flags);

}  // namespace korbase

#endif  // KORBASE_LOGFORMAT_H_

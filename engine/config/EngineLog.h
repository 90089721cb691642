// The engine's log: warnings and errors go to the sink the SDK's caller set (SetLogSink; the host
// routes it to its own log). Without a sink they are dropped.
//   EngineLog(LogLevel::kWarning) << "vndlp.conf: " << error;
#ifndef VNDLP_ENGINE_CONFIG_ENGINELOG_H_
#define VNDLP_ENGINE_CONFIG_ENGINELOG_H_

#include <cstddef>
#include <sstream>

namespace vndlp::engine {

enum class LogLevel { kWarning, kError };

// severity: 1 warning, 2 error (the SDK's kLogSeverity values).
using LogSinkFunction = void (*)(int severity, const char* message, size_t length, void* user);
void SetEngineLogSink(LogSinkFunction sink, void* user);

// One line, sent when the object goes.
class EngineLog {
 public:
  explicit EngineLog(LogLevel level) : m_level(level) {}
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;
  ~EngineLog();
  template <typename T>
  EngineLog& operator<<(const T& value) {
    m_line << value;
    return *this;
  }

 private:
  LogLevel m_level;
  std::ostringstream m_line;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_CONFIG_ENGINELOG_H_

// The logger of "module.base". Each logger object has its own registered name, threshold and
// settings; loggers of the same name share one file, LOGDIR/NAME.log. Until a name is registered
// the lines go to KORBase.log. Defaults: threshold 0, flags 7 (file, timestamp, level), 5 rotated
// files, 5 MiB per file. Lines longer than 1 MiB of UTF-16 are cut and marked " [cut]".
#ifndef KORBASE_LOGGER_H_
#define KORBASE_LOGGER_H_

#include <memory>
#include <mutex>
#include <string>

#include "LogSink.h"
#include "kor/KORModules.h"

namespace korbase {

class CLogger : public Base::CKORObjectImpl<CLogger, Base::ILogger, Base::IID_ILogger> {
 public:
  explicit CLogger(std::string logDir);

  // Names are 1-64 characters of A-Z a-z 0-9 . _ - and do not start with '.'; anything else
  // answers KOR_E_INVALIDARG (the name becomes a file name).
  Base::KORRESULT RegisterName(const char16_t* moduleName, int32_t flags) override;
  int32_t GetThreshold() override;
  Base::KORRESULT SetThreshold(int32_t level) override;
  Base::KORRESULT SetSettings(const Base::LoggerSettings* settings) override;
  // 0 when the line was written or dropped (empty, below the threshold, file flag clear);
  // KOR_E_INVALIDARG for a null line; KOR_E_FAIL when the file cannot be written.
  Base::KORRESULT Log(const char16_t* line, int32_t level) override;

 private:
  const std::string m_logDir;
  const std::shared_ptr<CLogSinkRegistry> m_registry;
  std::mutex m_mutex;  // guards the fields below
  std::shared_ptr<CLogSink> m_sink;
  int32_t m_threshold = 0;
  uint32_t m_flags = 7;
  RotationPolicy m_rotation;
};

}  // namespace korbase

#endif  // KORBASE_LOGGER_H_

// One log file, shared by every logger that writes to it.
//
// A line is appended with a single write(2) to a descriptor opened with O_APPEND, so lines never
// interleave and a line that was written survives a crash of the process (there is no user-space
// buffer). The sink's lock covers choosing the file (reopening a removed one, rotating) and
// counting its size, not the write: threads that log at once wait for each other only that long.
// Before a line that would take the file past its size limit, the file rotates: NAME.log becomes
// NAME.log.1, NAME.log.1 becomes NAME.log.2 and so on, keeping `keepFiles` rotated files (0: the
// full file is simply started again).
#ifndef KORBASE_LOGSINK_H_
#define KORBASE_LOGSINK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/FdIo.h"

namespace korbase {

struct RotationPolicy {
  uint32_t keepFiles = 5;
  uint64_t maxFileSize = 0x500000;  // 0: no limit
};

class CLogSink {
 public:
  explicit CLogSink(std::string path);
  ~CLogSink();
  CLogSink(const CLogSink&) = delete;
  CLogSink& operator=(const CLogSink&) = delete;

  // Appends one complete line (with its final newline). False when the file cannot be written.
  // Thread-safe.
  bool Write(std::string_view line, const RotationPolicy& policy);

 private:
  bool OpenLocked();
  void RotateLocked(uint32_t keepFiles);

  const std::string m_path;
  std::mutex m_mutex;
  // The open log file, closed when the last writer that took it is done with it.
  std::shared_ptr<const cg::platform::UniqueFd> m_file;
  uint64_t m_size = 0;
};

// The sinks of one process by file path. Loggers hold the registry by shared reference so that it
// outlives the library's own reference during process exit.
class CLogSinkRegistry {
 public:
  static std::shared_ptr<CLogSinkRegistry> Instance();
  // The sink of `path`, created on first use. Thread-safe.
  std::shared_ptr<CLogSink> Sink(const std::string& path);

 private:
  std::mutex m_mutex;
  std::map<std::string, std::weak_ptr<CLogSink>> m_sinks;
};

// The framework's own diagnostics (configuration file problems and the like), written to
// KORBase.log in the log folder with a timestamp and level 35.
void FrameworkLog(std::string_view utf8Line);
// Creates what FrameworkLog needs. Called while the library's process-wide objects are built, so
// that it is destroyed only after them (the notification thread may log until it is joined).
void PrepareFrameworkLog();

}  // namespace korbase

#endif  // KORBASE_LOGSINK_H_

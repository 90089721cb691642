/*
 * Turns UTF-16 lines into formatted UTF-8 lines and appends them to a sink that the registry finds
 * by file path. The constructor takes the default sink and RegisterName swaps in another. Log
 * copies the sink, flags and rotation policy under the mutex, then converts and writes after
 * releasing it, so a slow write does not hold up the setters.
 */
#include "Logger.h"

#include <algorithm>

#include "LogFormat.h"
#include "Text.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

constexpr size_t kMaxNameLength = 64;
// Counted in UTF-16 code units, not bytes: 1,048,576 units.
constexpr size_t kMaxLineUnits = size_t(1) << 20;
constexpr uint32_t kMaxKeptFiles = 100;

bool ValidName(std::u16string_view name) {
  // The allowed set has no '/', and refusing a leading '.' also rules out "..", so the name stays
  // a plain file name inside the log folder.
  if (name.empty() || name.size() > kMaxNameLength || name[0] == u'.') return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
  });
}

}  // namespace

CLogger::CLogger(std::string logDir)
    : m_logDir(std::move(logDir)), m_registry(CLogSinkRegistry::Instance()) {
  m_sink = m_registry->Sink(cg::platform::JoinPath(m_logDir, "KORBase.log"));
}

Base::KORRESULT CLogger::RegisterName(const char16_t* moduleName, int32_t flags) {
  if (moduleName == nullptr || !ValidName(moduleName)) return Base::KOR_E_INVALIDARG;
  // Looked up before m_mutex is taken, so the registry's work does not block threads that are
  // logging.
  std::shared_ptr<CLogSink> sink =
      m_registry->Sink(cg::platform::JoinPath(m_logDir, ToUtf8(moduleName) + ".log"));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sink = std::move(sink);
  return Base::KOR_OK;
}

int32_t CLogger::GetThreshold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_threshold;
}

Base::KORRESULT CLogger::SetThreshold(int32_t level) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threshold = level;
  return Base::KOR_OK;
}

Base::KORRESULT CLogger::SetSettings(const Base::LoggerSettings* settings) {
  if (settings == nullptr) return Base::KOR_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flags = settings->flags;
  // A request for 500 kept files is stored as 100; maxFileSize is stored as given.
  m_rotation.keepFiles = std::min(settings->keepFiles, kMaxKeptFiles);
  m_rotation.maxFileSize = settings->maxFileSize;
  return Base::KOR_OK;
}

Base::KORRESULT CLogger::Log(const char16_t* line, int32_t level) {
  if (line == nullptr) return Base::KOR_E_INVALIDARG;
  std::u16string_view text(line);
  std::shared_ptr<CLogSink> sink;
  uint32_t flags;
  RotationPolicy rotation;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A level equal to the threshold passes: with threshold 2, level 1 is dropped and level 2 is
    // written.
    if (text.empty() || level < m_threshold || !(m_flags & Base::kLogToFile)) return Base::KOR_OK;
    // The shared_ptr copy keeps this sink alive for the write below, even if RegisterName replaces
    // m_sink meanwhile.
    sink = m_sink;
    flags = m_flags;
    rotation = m_rotation;
  }
  std::string utf8;
  if (text.size() > kMaxLineUnits) {
    utf8 = ToUtf8(text.substr(0, kMaxLineUnits)) + " [cut]";
  } else {
    utf8 = ToUtf8(text);
  }
  return sink->Write(FormatLogLine(utf8, level, flags), rotation) ? Base::KOR_OK : Base::KOR_E_FAIL;
}

}  // namespace korbase

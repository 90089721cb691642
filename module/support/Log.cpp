#include "support/Log.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Locale.h"
#include "support/Framework.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

// Bound while the library attaches and let go when it detaches; holds one reference.
std::atomic<Base::ILogger*> g_logger{nullptr};

std::atomic<bool> g_protectedTextsInFull{false};

std::mutex g_sinkMutex;
std::function<void(int, std::u16string_view)>* g_sink = nullptr;
// Whether a test sink is set: lines skip its lock when none is.
std::atomic<bool> g_sinkSet{false};

// `line` is not empty and `terminated` is its terminated form.
void Emit(int level, std::u16string_view line, const char16_t* terminated) {
  if (g_sinkSet.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink != nullptr) (*g_sink)(level, line);
  }
  Base::ILogger* logger = g_logger.load();
  if (logger == nullptr) return;
  logger->Log(terminated, level);
}

}  // namespace

bool BindFrameworkLogger() {
  auto logger = GetModuleInterface<Base::ILogger>(kModuleBase, Base::IID_ILogger);
  if (!logger) return false;
  logger->RegisterName(u"ChannelGuard", 0);
  const Base::LoggerSettings settings{
      0, Base::kLogToFile | Base::kLogTimestamp | Base::kLogLevelWord, 5, 5242880};
  logger->SetSettings(&settings);
  logger->SetThreshold(kLogRoutine);
  // Give the logger the moment it takes to apply the settings record before the first line.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  logger->AddRef();
  Base::ILogger* previous = g_logger.exchange(logger.get());
  if (previous != nullptr) previous->Release();
  LogLine(kLogRoutine, std::u16string_view(u"[dlp][]KORBase::Logger init succeed."));
  return true;
}

void UnbindFrameworkLogger() {
  Base::ILogger* previous = g_logger.exchange(nullptr);
  if (previous != nullptr) previous->Release();
}

bool LoggerBound() { return g_logger.load() != nullptr; }

void SetLogProtectedTextsInFull(bool full) { g_protectedTextsInFull.store(full); }
bool LogProtectedTextsInFull() { return g_protectedTextsInFull.load(); }

std::string ProtectedTextForLog(std::string_view utf8Text) {
  if (LogProtectedTextsInFull()) return std::string(utf8Text);
  return LogDigestOf(utf8Text);
}

void LogLine(int level, std::u16string_view line) {
  if (line.empty()) return;
  if (!g_sinkSet.load(std::memory_order_acquire) && g_logger.load() == nullptr) return;
  const std::u16string terminated(line);
  Emit(level, line, terminated.c_str());
}

void LogLine(int level, std::string_view utf8Line) {
  if (utf8Line.empty()) return;
  if (!g_sinkSet.load(std::memory_order_acquire) && g_logger.load() == nullptr) return;
  const std::u16string wide = Utf8ToUtf16(utf8Line);
  if (wide.empty()) return;
  Emit(level, wide, wide.c_str());
}

void SetLogSinkForTesting(std::function<void(int, std::u16string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  delete g_sink;
  g_sink = sink ? new std::function<void(int, std::u16string_view)>(std::move(sink)) : nullptr;
  g_sinkSet.store(g_sink != nullptr, std::memory_order_release);
}

}  // namespace cg

#include "engine/config/EngineLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vndlp::engine {
namespace {

std::mutex g_mutex;
LogSinkFunction g_sink = nullptr;
void* g_user = nullptr;

}  // namespace

void SetEngineLogSink(LogSinkFunction sink, void* user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink;
  g_user = user;
}

EngineLog::~EngineLog() {
  const std::string line = m_line.str();
  const bool error = m_level == LogLevel::kError;
  // The standard error keeps a copy, as the SDK's declarations promise.
  std::fprintf(stderr, "%s vndlp: %s\n", error ? "E" : "W", line.c_str());
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink != nullptr) g_sink(error ? 2 : 1, line.data(), line.size(), g_user);
}

}  // namespace vndlp::engine

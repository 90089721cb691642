#include "CourierLog.h"

#include <mutex>

#include "LogLine.h"

namespace reportcourier {
namespace {

std::mutex g_mutex;
std::string g_file;

}  // namespace

void SetCourierLogFile(std::string path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_file = std::move(path);
}

void CourierLog(std::string_view text) {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    file = g_file;
  }
  korbase::AppendLogLine(file, text);
}

}  // namespace reportcourier

#include "guards/cups/PrintGuardSettings.h"

#include <fstream>
#include <sstream>

namespace cg::cups_guard {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

const char* WhenUnreachableName(WhenUnreachable value) {
  switch (value) {
    case WhenUnreachable::kCancel: return "cancel";
    case WhenUnreachable::kPass: return "pass";
    case WhenUnreachable::kHold: break;
  }
  return "hold";
}

PrintGuardSettings ParsePrintGuardSettings(std::string_view conf, std::vector<std::string>* warnings) {
  PrintGuardSettings settings;
  bool inPrint = false;
  size_t start = 0;
  while (start <= conf.size()) {
    size_t end = conf.find('\n', start);
    if (end == std::string_view::npos) end = conf.size();
    const std::string_view line = Trim(conf.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      inPrint = line == "[print]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inPrint || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (key != "unreachable") continue;
    if (value == "hold") {
      settings.unreachable = WhenUnreachable::kHold;
    } else if (value == "cancel") {
      settings.unreachable = WhenUnreachable::kCancel;
    } else if (value == "pass") {
      settings.unreachable = WhenUnreachable::kPass;
    } else if (warnings != nullptr) {
      warnings->push_back("[print] unreachable = " + std::string(value) +
                          " is not hold, cancel or pass; the job is held");
      settings.unreachable = WhenUnreachable::kHold;
    }
  }
  return settings;
}

PrintGuardSettings LoadPrintGuardSettings(const std::string& path, std::vector<std::string>* warnings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParsePrintGuardSettings(text.str(), warnings);
}

}  // namespace cg::cups_guard

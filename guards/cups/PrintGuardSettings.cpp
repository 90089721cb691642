/*
 * Turns the text of a configuration file into the print guard's settings. LoadPrintGuardSettings
 * reads the whole file and passes it to ParsePrintGuardSettings, which starts from the defaults
 * and changes them line by line. WhenUnreachableName goes the other way, from a setting to its
 * word in the file.
 */
#include "guards/cups/PrintGuardSettings.h"

#include <fstream>
#include <sstream>

#include "base/KeyValueText.h"

namespace cg::cups_guard {

const char* WhenUnreachableName(WhenUnreachable value) {
  switch (value) {
    case WhenUnreachable::kCancel: return "cancel";
    case WhenUnreachable::kPass: return "pass";
    // Leaves the switch, so that a value outside the enumerators also gets a name, "hold".
    case WhenUnreachable::kHold: break;
  }
  return "hold";
}

PrintGuardSettings ParsePrintGuardSettings(std::string_view conf,
                                           std::vector<std::string>* warnings) {
  PrintGuardSettings settings;
  bool inPrint = false;
  ForEachKeyValueLine(conf, [&](const KeyValueLine& line) {
    if (line.isSection) {
      // Each section line sets this anew: `unreachable` under another header is skipped, and a
      // later [print] section counts again.
      inPrint = line.text == "[print]";
      return true;
    }
    if (!inPrint || !line.isEntry || line.key != "unreachable") return true;
    const std::string_view value = line.value;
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
    return true;
  });
  return settings;
}

PrintGuardSettings LoadPrintGuardSettings(const std::string& path,
                                          std::vector<std::string>* warnings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParsePrintGuardSettings(text.str(), warnings);
}

}  // namespace cg::cups_guard

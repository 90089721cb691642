/*
 * Turns INI text into a map of sections in one forward pass, skipping lines it cannot use instead
 * of failing.
 */
#include "IniFile.h"

namespace korbase {
namespace {

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

IniSections ParseIni(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  IniSections sections;
  IniSection* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline gives npos, so the rest of the text is consumed and the loop
    // ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() > kMaxIniLine) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        current = nullptr;  // a broken header: skip its keys rather than file them elsewhere
        continue;
      }
      // A repeated header selects the same section again, so its keys are merged and a later
      // duplicate replaces the earlier value.
      current = &sections[std::string(Trim(line.substr(1, close - 1)))];
      continue;
    }
    // The first equals sign splits the line: "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    (*current)[std::string(key)] = std::string(Trim(line.substr(eq + 1)));
  }
  return sections;
}

}  // namespace korbase

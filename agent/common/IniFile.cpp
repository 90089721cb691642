#include "IniFile.h"

#include "base/KeyValueText.h"

namespace korbase {

IniSections ParseIni(std::string_view text) {
  IniSections sections;
  IniSection* current = nullptr;
  cg::ForEachKeyValueLine(
      text,
      [&](const cg::KeyValueLine& line) {
        if (line.isSection) {
          // A broken header: skip its keys rather than file them elsewhere.
          current = line.sectionClosed ? &sections[std::string(line.section)] : nullptr;
        } else if (current != nullptr && line.isEntry && !line.key.empty()) {
          (*current)[std::string(line.key)] = std::string(line.value);
        }
        return true;
      },
      kMaxIniLine);
  return sections;
}

}  // namespace korbase

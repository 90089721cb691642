/*
 * Walks a text line by line and gives the visitor views into it, without copying. Each pass takes
 * one line off the front before looking at it, so a skipped line cannot stall the loop. A leading
 * '[' is tested before any '=', so "[a]=b" is a section and not an entry.
 */
#include "base/KeyValueText.h"

namespace cg {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

void ForEachKeyValueLine(std::string_view text,
                         const std::function<bool(const KeyValueLine&)>& visit, size_t maxLine) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before any skip, so the numbers match the lines of the text.
    ++number;
    if (raw.size() > maxLine) continue;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    KeyValueLine line;
    line.number = number;
    line.text = TrimBlanks(raw);
    if (line.text.empty() || line.text.front() == '#' || line.text.front() == ';') continue;
    if (line.text.front() == '[') {
      line.isSection = true;
      const size_t close = line.text.find(']');
      line.sectionClosed = close != std::string_view::npos;
      // For "[ab]", close is 3 and the name is the two characters from index 1.
      if (line.sectionClosed) line.section = TrimBlanks(line.text.substr(1, close - 1));
    } else if (const size_t eq = line.text.find('='); eq != std::string_view::npos) {
      line.isEntry = true;
      line.key = TrimBlanks(line.text.substr(0, eq));
      line.value = TrimBlanks(line.text.substr(eq + 1));
    }
    if (!visit(line)) return;
  }
}

}  // namespace cg

// The lines of a key=value text (INI sections, settings files, the .reg text form):
//
//   # a comment (also ';'), on a line of its own
//   [section]
//   key = value with = and # in it
//
// The walker hands out every line that is neither blank nor a comment, already split; what a
// section or a key means, and what to do with a line of no use, is each reader's own.
#ifndef CG_BASE_KEYVALUETEXT_H_
#define CG_BASE_KEYVALUETEXT_H_

#include <cstddef>
#include <functional>
#include <string_view>

namespace cg {

struct KeyValueLine {
  size_t number = 0;      // 1 for the text's first line
  std::string_view text;  // the line without its line end, blanks (space, tab) trimmed
  // A line that starts with '[': the name up to the first ']' (trimmed), and whether there is one.
  bool isSection = false;
  bool sectionClosed = false;
  std::string_view section;
  // Any other line that holds '=': what stands before and after the first '=' (both trimmed; the
  // key may be empty).
  bool isEntry = false;
  std::string_view key;
  std::string_view value;
};

// Calls `visit` for each line of `text` that is neither blank nor a comment ('#' or ';' as its
// first character after blanks), in order, until it answers false. A UTF-8 byte-order mark at
// the start is passed over; lines end in LF or CR-LF; a line longer than `maxLine` bytes (its
// line end not counted, the CR of a CR-LF counted) is passed over whole. The views point into
// `text`.
void ForEachKeyValueLine(std::string_view text,
                         const std::function<bool(const KeyValueLine&)>& visit,
                         size_t maxLine = std::string_view::npos);

}  // namespace cg

#endif  // CG_BASE_KEYVALUETEXT_H_

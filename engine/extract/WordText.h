// The characters of a Word 97-2003 document as a reader sees them. Word keeps its text as one
// stream of characters in which control characters mark the structure:
//   0x0D paragraph end, 0x0B line break, 0x0C page or section break  -> a line break
//   0x07 cell or row end                                             -> a tab
//   0x13 field begin, 0x14 field separator, 0x15 field end: the field's code (between begin and
//        separator, "HYPERLINK ..." or "PAGE") is hidden, its result (after the separator) shows;
//        fields nest, and a field inside another's code is hidden with it
//   0x1E non-breaking hyphen -> "-", 0xA0 non-breaking space -> " ", 0x09 tab stays
//   0x1F optional hyphen, 0x01/0x08 picture and object anchors, other controls -> dropped
// The writer is fed the text piece by piece (already UTF-8); the field state carries over from one
// piece to the next.
//
// Threads: one extraction.
#ifndef VNDLP_ENGINE_EXTRACT_WORDTEXT_H_
#define VNDLP_ENGINE_EXTRACT_WORDTEXT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/extract/TextOutput.h"

namespace vndlp::engine {

class WordTextWriter {
 public:
  explicit WordTextWriter(TextOutput& out) : m_out(out) {}

  // Writes the visible part of `utf8`; answers false once the output wants no more.
  bool Write(std::string_view utf8);

 private:
  bool Visible() const { return m_uFieldsInCode == 0; }
  void Control(unsigned char c);

  TextOutput& m_out;
  std::vector<bool> m_vFieldInResult;  // per open field (innermost last): past its separator?
  uint32_t m_uFieldsInCode = 0;        // open fields still in their code
  uint64_t m_uUntracked = 0;           // fields nested deeper than we follow: their code shows
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_WORDTEXT_H_

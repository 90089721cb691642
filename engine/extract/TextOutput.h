// TextOutput: how a document extractor builds the text of one document. It appends UTF-8 pieces
// up to the limit on extracted text (max_text_bytes), keeps paragraph breaks single, notes once
// when the limit or the extraction time cuts in, and hands on valid UTF-8 only. The finished text
// goes to the sink as one owned text, so the document is decided on what was extracted even when a
// limit stopped it.
//
// Text from a parser that has decoded and checked it (libxml2 hands on well-formed UTF-8 only)
// goes in through AppendChecked; the finished text is validated (and repaired) only when some
// piece came in unchecked, so the text of an XML document is not validated a second time.
//
// Threads: one extraction.
#ifndef VNDLP_ENGINE_EXTRACT_TEXTOUTPUT_H_
#define VNDLP_ENGINE_EXTRACT_TEXTOUTPUT_H_

#include <string>
#include <string_view>

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class TextOutput {
 public:
  // `what` names the document in notes ("docx \"a.docx\"").
  TextOutput(const EngineLimits& limits, ExtractSink& sink, std::string what);
  ~TextOutput();  // hands what was collected to the sink (Finish)
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Appends text (cut at a character boundary at the limit). Answers false once no more text is
  // wanted: the size limit was reached or the time is up.
  bool Append(std::string_view utf8) {
    m_bUnchecked = true;
    return AppendText(utf8);
  }
  // Appends text that is valid UTF-8 already (a checking decoder's output); otherwise as Append.
  bool AppendChecked(std::string_view utf8) { return AppendText(utf8); }
  bool Append(char c) {
    const std::string_view one(&c, 1);
    return static_cast<unsigned char>(c) < 0x80 ? AppendText(one) : Append(one);
  }
  // Makes room for `more` bytes of text to come (never past the text limit), so that a large part
  // is not copied again each time the text outgrows its buffer. A hint: text past it still fits.
  void Reserve(uint64_t more);
  // Ends a line or paragraph: one '\n' unless the text is empty or already ends with one.
  void Break();
  // Separates two cells or words: one `c` unless the text already ends with blank space.
  void Separate(char c = ' ');
  // False once a limit cut in; extractors stop their loops on it.
  bool Wanted();
  const std::string& Text() const { return m_strText; }
  void Note(const std::string& line) { m_sink.Note(m_strWhat + ": " + line); }
  // A note that the text was not extracted in full (the scan is then incomplete).
  void Incomplete(const std::string& line) { m_sink.Incomplete(m_strWhat + ": " + line); }
  // Hands the text to the sink (once).
  void Finish();

 private:
  bool AppendText(std::string_view utf8);

  const EngineLimits& m_limits;
  ExtractSink& m_sink;
  std::string m_strWhat;
  std::string m_strText;
  bool m_bFull = false;
  bool m_bTimeNoted = false;
  bool m_bFinished = false;
  bool m_bUnchecked = false;  // a piece came in through Append: validate at Finish
  unsigned m_uCalls = 0;
};

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF: the
// rules of utfcpp's utf8::is_valid); used before handing text from a parser that may pass bytes
// on unchecked. Runs of ASCII are checked eight bytes at a time.
bool IsValidUtf8Text(std::string_view bytes);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_TEXTOUTPUT_H_

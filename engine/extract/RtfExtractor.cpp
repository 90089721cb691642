/*
 * Turns RTF bytes into the document's text and hands the files embedded in it to the sink. Run
 * makes one pass over the input: plain bytes and \'hh escapes gather in m_pending, while Control
 * and Word act on what follows a backslash and change the current GroupState, which braces save
 * and restore. FlushBytes decodes the gathered bytes in the code page of the state it is given, so
 * it has to run before that code page changes. Embedded object data takes a separate path through
 * ObjectByte to FinishObject.
 */
#include "engine/extract/RtfExtractor.h"

#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "engine/extract/OleObject.h"
#include "engine/extract/TextOutput.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

// Bounds the saved states, not the input: Run still matches deeper braces, but by counting them.
constexpr size_t kMaxGroupDepth = 512;
constexpr size_t kMaxControlWord = 32;

// What a group inherits from the one around it. '{' saves a copy and '}' brings it back, so a
// change made inside a group ends with that group.
struct GroupState {
  bool skip = false;       // inside a destination whose text is not shown
  bool fontTable = false;  // inside \fonttbl
  int codePage = 1252;
  int ucSkip = 1;
  int font = -1;            // the font being defined (font table) or used
  bool objectData = false;  // inside \objdata: hex digits of an embedded object
};

// Windows character sets of \fcharsetN and their code pages.
int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;  // symbol and OEM sets: keep the document's code page
  }
}

// Matches the whole word, case included. Word answers a match by setting skip, which lasts until
// the group closes and is inherited by the groups inside it.
bool IsSkippedDestination(std::string_view word) {
  static constexpr std::string_view kWords[] = {"colortbl",
                                                "stylesheet",
                                                "pict",
                                                "objdata",
                                                "fldinst",
                                                "listtable",
                                                "listoverridetable",
                                                "rsidtbl",
                                                "generator",
                                                "xmlnstbl",
                                                "themedata",
                                                "colorschememapping",
                                                "datastore",
                                                "latentstyles",
                                                "filetbl",
                                                "revtbl",
                                                "pgdsctbl",
                                                "bkmkstart",
                                                "bkmkend",
                                                "nonshppict",
                                                "shppict",
                                                "blipuid",
                                                "datafield",
                                                "mmathPr",
                                                "wgrffmtfilter",
                                                "passwordhash",
                                                "protusertbl",
                                                "fchars",
                                                "lchars",
                                                "bin",
                                                "creatim",
                                                "revtim",
                                                "printim",
                                                "buptim",
                                                "operator",
                                                "formfield",
                                                "template",
                                                "docvar"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

class RtfReader {
 public:
  RtfReader(std::string_view bytes, TextOutput& out, ExtractSink& sink, const EngineLimits& limits)
      : m_bytes(bytes), m_out(out), m_sink(sink), m_limits(limits) {}

  void Run() {
    GroupState state;
    std::vector<GroupState> stack;
    size_t flattened = 0;  // '{' beyond the depth limit, matched by '}' without a pop
    size_t i = 0;
    while (i < m_bytes.size()) {
      // The reader ignores what Append answers, so this check is what ends the loop at a limit. It
      // runs only when i lands on a multiple of 4096. Text gathered before the break is still
      // flushed below.
      if ((i & 0xFFF) == 0 && !m_out.Wanted()) break;
      const char c = m_bytes[i];
      if (c == '{') {
        FlushBytes(state);
        m_uPendingSkip = 0;
        // Groups past the limit share the state of the last saved one. With 600 nested groups, 512
        // states are saved and 88 braces counted; the first 88 closing braces lower the count and
        // the next 512 pop. Innermost groups close first, so the counted braces are the right ones
        // to use up.
        if (stack.size() >= kMaxGroupDepth) {
          ++flattened;
        } else {
          stack.push_back(state);
        }
        ++i;
        // Only the two characters of "\*" are consumed. The destination's own word is read next as
        // usual, so \objdata after "\*" still starts an object although skip is already set.
        if (i + 1 < m_bytes.size() && m_bytes[i] == '\\' && m_bytes[i + 1] == '*') {
          state.skip = true;  // an ignorable destination
          i += 2;
        }
        continue;
      }
      if (c == '}') {
        // Must come before the state is restored: the gathered bytes belong to the closing group
        // and its code page.
        FlushBytes(state);
        m_uPendingSkip = 0;
        if (flattened > 0) {
          --flattened;
        } else if (!stack.empty()) {
          // The closing group's values are needed after the restore, to record its font and to see
          // whether an object ended.
          const GroupState inner = state;
          state = stack.back();
          stack.pop_back();
          // A font defined in the table keeps its code page for the rest of the document.
          if (inner.fontTable && inner.font >= 0) m_fonts[inner.font] = inner.codePage;
          // Groups nested in the object data inherit objectData, so the object is complete only
          // when the state returned to lacks the flag.
          if (inner.objectData && !state.objectData) FinishObject();
        }
        ++i;
        continue;
      }
      if (c == '\\') {
        i = Control(i + 1, state);
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (state.objectData) {
        ObjectHexDigit(c);
        ++i;
        continue;
      }
      if (m_uPendingSkip > 0) {
        --m_uPendingSkip;
        ++i;
        continue;
      }
      // Bytes are gathered rather than decoded one by one because a double-byte character may be
      // split between escapes and plain bytes.
      if (!state.skip && !state.fontTable) m_pending.push_back(c);
      ++i;
    }
    FlushBytes(state);
    if (state.objectData) FinishObject();  // a document cut short inside its object
  }

 private:
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Reads the control sequence after a backslash at `i`; answers the position after it.
  size_t Control(size_t i, GroupState& state) {
    if (i >= m_bytes.size()) return i;
    const char c = m_bytes[i];
    // An escaped byte: \'e4 gives 14 * 16 + 4 = 228. The whole escape counts as one fallback
    // character. Without two hex digits only the quote is consumed, and what follows is read on as
    // ordinary input.
    if (c == '\'') {
      if (i + 2 < m_bytes.size()) {
        const int high = cg::HexDigitValue(m_bytes[i + 1]);
        const int low = cg::HexDigitValue(m_bytes[i + 2]);
        if (high >= 0 && low >= 0) {
          if (m_uPendingSkip > 0) {
            --m_uPendingSkip;
          } else if (!state.skip && !state.fontTable) {
            m_pending.push_back(static_cast<char>(high * 16 + low));
          }
          return i + 3;
        }
      }
      return i + 1;
    }
    // A control symbol is a single character with no parameter or delimiter. The flush puts the
    // text gathered before it ahead of what it emits.
    if (!IsLetter(c)) {
      FlushBytes(state);
      if (!state.skip && !state.fontTable) {
        switch (c) {
          case '\\':
          case '{':
          case '}': Emit(std::string_view(&c, 1)); break;
          case '~': Emit(" "); break;
          case '_': Emit("-"); break;
          case '\r':
          case '\n': m_out.Break(); break;
          default: break;  // \- optional hyphen, \: index entries, ...
        }
      }
      return i + 1;
    }
    size_t end = i;
    while (end < m_bytes.size() && IsLetter(m_bytes[end]) && end - i < kMaxControlWord) ++end;
    const std::string_view word = m_bytes.substr(i, end - i);
    bool hasParam = false;
    long param = 0;
    size_t p = end;
    bool negative = false;
    if (p < m_bytes.size() && m_bytes[p] == '-') {
      negative = true;
      ++p;
    }
    size_t digits = 0;
    while (p < m_bytes.size() && IsDigit(m_bytes[p]) && digits < 10) {
      param = param * 10 + (m_bytes[p] - '0');
      ++p;
      ++digits;
      hasParam = true;
    }
    // A '-' without digits is not a parameter, so reading resumes at the hyphen, which then counts
    // as text.
    if (!hasParam) p = end;
    if (negative && hasParam) param = -param;
    // Only one space is the delimiter; a second one is text.
    if (p < m_bytes.size() && m_bytes[p] == ' ') ++p;  // the delimiter belongs to the word
    return Word(word, hasParam, param, p, state);
  }

  size_t Word(std::string_view word, bool hasParam, long param, size_t next, GroupState& state) {
    // Raw bytes may contain braces and backslashes, so they are jumped over even in skipped
    // groups; read as RTF they would upset the nesting.
    if (word == "bin") {
      FlushBytes(state);
      const size_t skip = hasParam && param > 0 ? static_cast<size_t>(param) : 0;
      // The count is capped at the input size before it is added, so the sum cannot wrap. With
      // next at 100 in a 103-byte document, \bin5 ends at 103.
      const size_t end = std::min(m_bytes.size(), next + std::min(skip, m_bytes.size()));
      // Inside an object these are the object's bytes themselves, not hex digits.
      if (state.objectData) {
        for (size_t at = next; at < end; ++at) ObjectByte(m_bytes[at]);
      }
      return end;
    }
    if (word == "objdata") {
      FlushBytes(state);
      state.skip = true;
      // A repeated \objdata within the same object goes on filling the buffer instead of starting
      // over.
      if (!state.objectData) {
        state.objectData = true;
        m_object.clear();
        m_iNibble = -1;
        m_bObjectCut = false;
      }
      return next;
    }
    if (word == "u" && hasParam) {
      FlushBytes(state);
      const uint32_t unit = static_cast<uint32_t>(param < 0 ? param + 65536 : param) & 0xFFFF;
      if (!state.skip && !state.fontTable) EmitUnit(unit);
      // Set even where the text is hidden, and it replaces what was left of an earlier count.
      m_uPendingSkip = static_cast<size_t>(std::max(state.ucSkip, 0));
      return next;
    }
    // The words handled from here on end a run of fallback characters, so text after them is kept.
    m_uPendingSkip = 0;
    if (word == "uc" && hasParam) {
      state.ucSkip = static_cast<int>(std::clamp(param, 0L, 16L));
      return next;
    }
    if (word == "ansicpg" && hasParam) {
      FlushBytes(state);
      // Kept outside the group state: it stays the default for fonts without a known code page
      // after this group closes.
      m_iDocumentCodePage = static_cast<int>(param);
      state.codePage = m_iDocumentCodePage;
      return next;
    }
    if (word == "fonttbl") {
      state.fontTable = true;
      return next;
    }
    // In the font table \fN names the entry being defined; elsewhere it selects a font and with it
    // the code page. If the entry for \f1 had \fcharset134, \f1 in the text switches to 936.
    if (word == "f" && hasParam) {
      FlushBytes(state);
      state.font = static_cast<int>(param);
      if (!state.fontTable) {
        auto it = m_fonts.find(state.font);
        state.codePage = it != m_fonts.end() && it->second != 0 ? it->second : m_iDocumentCodePage;
      }
      return next;
    }
    if (word == "fcharset" && hasParam) {
      // Sets only the entry's state; Run stores it in m_fonts when the entry's group closes.
      if (state.fontTable) {
        const int codePage = CodePageOfCharset(static_cast<int>(param));
        state.codePage = codePage != 0 ? codePage : m_iDocumentCodePage;
      }
      return next;
    }
    if (IsSkippedDestination(word)) {
      FlushBytes(state);
      state.skip = true;
      return next;
    }
    if (state.skip || state.fontTable) return next;
    if (word == "par" || word == "line" || word == "row" || word == "page" || word == "sect" ||
        word == "pard") {
      FlushBytes(state);
      // \pard resets paragraph formatting and ends no line, so it only flushes.
      if (word != "pard") m_out.Break();
    } else if (word == "tab" || word == "cell") {
      FlushBytes(state);
      // Separate adds nothing after blank space, so a run of empty cells leaves a single tab.
      m_out.Separate('\t');
    } else if (word == "emdash") {
      Emit("\xE2\x80\x94");
    } else if (word == "endash") {
      Emit("\xE2\x80\x93");
    } else if (word == "lquote" || word == "rquote") {
      Emit("'");
    } else if (word == "ldblquote" || word == "rdblquote") {
      Emit("\"");
    } else if (word == "bullet") {
      Emit("\xE2\x80\xA2");
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      Emit(" ");
    }
    return next;
  }

  // The object's bytes are bounded by the file limit and what the scan may still read.
  void ObjectByte(char byte) {
    const uint64_t cap = std::min<uint64_t>(m_limits.maxFileBytes, m_sink.RemainingBytes());
    if (m_object.size() >= cap) {
      m_bObjectCut = true;
      return;
    }
    m_object.push_back(byte);
  }

  // Pairs hex digits into bytes: '4' then 'd' gives 4 * 16 + 13 = 77. The first digit waits in
  // m_iNibble across blanks and line ends; a last digit without a partner gives no byte.
  void ObjectHexDigit(char c) {
    const int value = cg::HexDigitValue(c);
    if (value < 0) return;  // blanks between the digits
    if (m_iNibble < 0) {
      m_iNibble = value;
      return;
    }
    ObjectByte(static_cast<char>(m_iNibble * 16 + value));
    m_iNibble = -1;
  }

  // Hands the file an embedded object carries to the sink, one level deeper.
  void FinishObject() {
    std::string object;
    // The swap leaves m_object empty for the next object, whichever way this call returns.
    object.swap(m_object);
    if (object.empty()) return;
    // A cut object is dropped whole rather than handed on in part.
    if (m_bObjectCut) {
      m_out.Incomplete("an embedded object is larger than the limits; it is not scanned");
      return;
    }
    if (m_uObjects >= m_limits.maxArchiveMembers) {
      // The increment makes the note appear once. With a limit of 10, the eleventh object finds
      // the count at 10 and is noted; the twelfth finds 11 and is dropped silently. Malformed
      // objects do not count.
      if (m_uObjects++ == m_limits.maxArchiveMembers) {
        m_out.Incomplete("more than " + std::to_string(m_limits.maxArchiveMembers) +
                         " embedded objects; the rest are not scanned");
      }
      return;
    }
    std::optional<EmbeddedObjectFile> file = ReadEmbeddedObject(object);
    if (!file) {
      m_out.Note("an embedded object is not well formed (or only linked); it is not scanned");
      return;
    }
    ++m_uObjects;
    m_sink.AddFile(std::move(file->name), std::string(file->bytes));
  }

  void Emit(std::string_view utf8) {
    FlushUnits();
    m_out.Append(utf8);
  }

  // Joins UTF-16 units into characters. A high surrogate is held until the next unit: 0xD83D then
  // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate with no high one before
  // it becomes U+FFFD.
  void EmitUnit(uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      FlushUnits();
      m_uHighSurrogate = unit;
      return;
    }
    uint32_t cp = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (m_uHighSurrogate == 0) {
        cp = 0xFFFD;
      } else {
        cp = 0x10000 + ((m_uHighSurrogate - 0xD800) << 10) + (unit - 0xDC00);
      }
    } else if (m_uHighSurrogate != 0) {
      // An ordinary character follows a held high surrogate, which can no longer be paired, so its
      // U+FFFD goes out first.
      FlushUnits();
    }
    m_uHighSurrogate = 0;
    std::string bytes;
    utf8::append(cp, std::back_inserter(bytes));
    m_out.Append(bytes);
  }

  // Writes U+FFFD for a high surrogate whose partner did not come. Zero means none is held.
  void FlushUnits() {
    if (m_uHighSurrogate != 0) {
      m_uHighSurrogate = 0;
      m_out.Append("\xEF\xBF\xBD");
    }
  }

  // Decodes the plain and \'hh bytes collected so far in the current code page.
  void FlushBytes(const GroupState& state) {
    if (m_pending.empty()) return;
    FlushUnits();
    // Pure ASCII needs no decoder. A double-byte character has a lead byte of 0x80 or more, so a
    // run containing one takes the other branch.
    const bool ascii = std::all_of(m_pending.begin(), m_pending.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      m_out.Append(m_pending);
    } else {
      // A code page of zero or below, as \ansicpg0 would set, falls back to 1252. The decoder is
      // chosen by name: 936 becomes "windows-936".
      const int codePage = state.codePage > 0 ? state.codePage : 1252;
      const std::string name = codePage == 65001 ? "utf-8" : "windows-" + std::to_string(codePage);
      m_out.Append(text::Decode(m_pending, name).utf8);
    }
    m_pending.clear();
  }

  std::string_view m_bytes;
  TextOutput& m_out;
  ExtractSink& m_sink;
  const EngineLimits& m_limits;
  std::string m_object;  // the embedded object being read
  int m_iNibble = -1;    // its pending high hex digit
  bool m_bObjectCut = false;
  uint32_t m_uObjects = 0;  // embedded objects handed on
  // Raw bytes of shown text, not yet decoded; their code page is that of the state passed to
  // FlushBytes.
  std::string m_pending;
  std::map<int, int> m_fonts;  // font number to code page
  int m_iDocumentCodePage = 1252;
  size_t m_uPendingSkip = 0;
  uint32_t m_uHighSurrogate = 0;
};

}  // namespace

// Either the file's first five bytes or its reported type is enough, so Run may be given input
// that does not start with an RTF header.
bool RtfExtractor::Accepts(const FileFacts& facts) const {
  return facts.bytes.substr(0, 5) == "{\\rtf" || facts.mimeType == "text/rtf" ||
         facts.mimeType == "application/rtf";
}

bool RtfExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                           ExtractSink& sink) const {
  // Its destructor hands the text to the sink, so embedded files found during Run are added before
  // the text of the document holding them. Limits and malformed objects are reported through
  // notes; the result is true either way.
  TextOutput out(limits, sink, "rtf \"" + std::string(facts.name) + "\"");
  RtfReader reader(facts.bytes, out, sink, limits);
  reader.Run();
  return true;
}

}  // namespace vndlp::engine

#include "engine/extract/WordText.h"

namespace vndlp::engine {
namespace {

// Deeper nesting is no document's layout; past it, fields are not followed (their code is shown
// rather than hidden, so that nesting cannot hide text from the scan).
constexpr size_t kMaxFieldDepth = 64;

constexpr unsigned char kParagraphEnd = 0x0D, kLineBreak = 0x0B, kPageBreak = 0x0C, kCellEnd = 0x07,
                        kTab = 0x09;
constexpr unsigned char kFieldBegin = 0x13, kFieldSeparator = 0x14, kFieldEnd = 0x15,
                        kNonBreakingHyphen = 0x1E;

}  // namespace

bool WordTextWriter::Write(std::string_view utf8) {
  size_t runStart = 0;
  bool wanted = true;
  auto flush = [&](size_t end) {
    if (Visible() && end > runStart && wanted)
      wanted = m_out.Append(utf8.substr(runStart, end - runStart));
  };
  for (size_t i = 0; i < utf8.size() && wanted; ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const bool nonBreakingSpace = c == 0xC2 && i + 1 < utf8.size() && utf8[i + 1] == '\xA0';
    if (c >= 0x20 && !nonBreakingSpace) continue;
    flush(i);
    if (nonBreakingSpace) {
      if (Visible() && wanted) wanted = m_out.Append(' ');
      ++i;
    } else {
      Control(c);
    }
    runStart = i + 1;
  }
  flush(utf8.size());
  return wanted && m_out.Wanted();
}

void WordTextWriter::Control(unsigned char c) {
  switch (c) {
    case kFieldBegin:
      if (m_vFieldInResult.size() >= kMaxFieldDepth) {
        ++m_uUntracked;
      } else {
        m_vFieldInResult.push_back(false);
        ++m_uFieldsInCode;
      }
      return;
    case kFieldSeparator:
      if (m_uUntracked == 0 && !m_vFieldInResult.empty() && !m_vFieldInResult.back()) {
        m_vFieldInResult.back() = true;
        --m_uFieldsInCode;
      }
      return;
    case kFieldEnd:
      if (m_uUntracked > 0) {
        --m_uUntracked;
      } else if (!m_vFieldInResult.empty()) {
        if (!m_vFieldInResult.back()) --m_uFieldsInCode;  // a field without a result
        m_vFieldInResult.pop_back();
      }
      return;
    default: break;
  }
  if (!Visible()) return;
  switch (c) {
    case kParagraphEnd:
    case kLineBreak:
    case kPageBreak: m_out.Break(); break;
    case kCellEnd: m_out.Separate('\t'); break;
    case kTab: m_out.Append('\t'); break;
    case kNonBreakingHyphen: m_out.Append('-'); break;
    default: break;  // anchors, optional hyphens and other controls take no room in the text
  }
}

}  // namespace vndlp::engine

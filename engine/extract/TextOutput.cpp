#include "engine/extract/TextOutput.h"

#include <utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

namespace vndlp::engine {

TextOutput::TextOutput(const EngineLimits& limits, ExtractSink& sink, std::string what)
    : m_limits(limits), m_sink(sink), m_strWhat(std::move(what)) {}

TextOutput::~TextOutput() { Finish(); }

bool TextOutput::Wanted() {
  if (m_bFull) return false;
  // The clock is read on every 64th call: extractors call this per element or per line.
  if ((++m_uCalls & 63u) == 0 && m_sink.TimeUp()) {
    if (!m_bTimeNoted) {
      m_bTimeNoted = true;
      Incomplete("extraction time limit (" + std::to_string(m_limits.maxExtractMillis / 1000) +
                 " s) reached; the text extracted so far is scanned");
    }
    m_bFull = true;
    return false;
  }
  return true;
}

bool TextOutput::AppendText(std::string_view utf8) {
  if (!Wanted()) return false;
  const uint64_t room =
      m_limits.maxTextBytes > m_strText.size() ? m_limits.maxTextBytes - m_strText.size() : 0;
  if (utf8.size() > room) {
    size_t cut = static_cast<size_t>(room);
    // Back up to the start of a character so the text stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    m_strText.append(utf8.substr(0, cut));
    m_bFull = true;
    Incomplete("text limit (" + std::to_string(m_limits.maxTextBytes) +
               " bytes) reached; the rest of the document is not extracted");
    return false;
  }
  m_strText.append(utf8);
  return true;
}

void TextOutput::Reserve(uint64_t more) {
  const uint64_t wanted = std::min<uint64_t>(m_strText.size() + more, m_limits.maxTextBytes);
  if (wanted > m_strText.capacity()) m_strText.reserve(static_cast<size_t>(wanted));
}

void TextOutput::Break() {
  if (!m_strText.empty() && m_strText.back() != '\n') AppendText("\n");
}

void TextOutput::Separate(char c) {
  if (m_strText.empty()) return;
  const char last = m_strText.back();
  if (last != ' ' && last != '\t' && last != '\n') Append(c);
}

void TextOutput::Finish() {
  if (m_bFinished) return;
  m_bFinished = true;
  while (!m_strText.empty() && std::strchr(" \t\r\n\f", m_strText.back()) != nullptr)
    m_strText.pop_back();
  // Parsers pass on bytes they could not decode; the document's text is made valid UTF-8 here
  // (U+FFFD for each bad sequence), so every reader of the text node can step through it.
  if (m_bUnchecked && !IsValidUtf8Text(m_strText)) {
    std::string valid;
    valid.reserve(m_strText.size());
    utf8::replace_invalid(m_strText.begin(), m_strText.end(), std::back_inserter(valid));
    m_strText = std::move(valid);
  }
  if (!m_strText.empty()) m_sink.AddOwnedText(std::move(m_strText));
  m_strText.clear();
}

bool IsValidUtf8Text(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (at < end) {
    if (*at < 0x80) {
      // Markup and Latin text are mostly ASCII: skip it eight bytes at a time, straight to the
      // first byte with its high bit set.
      while (end - at >= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        const uint64_t high = word & 0x8080808080808080ull;
        if (high != 0) {
          if constexpr (std::endian::native == std::endian::little) {
            at += std::countr_zero(high) / 8;
          }
          break;
        }
        at += 8;
      }
      while (at < end && *at < 0x80) ++at;
      continue;
    }
    const unsigned char lead = *at;
    const ptrdiff_t left = end - at;
    if (lead < 0xC2) {
      return false;  // a continuation byte, or the lead of an overlong two-byte form
    } else if (lead < 0xE0) {
      if (left < 2 || !continuation(at[1])) return false;
      at += 2;
    } else if (lead < 0xF0) {
      if (left < 3 || !continuation(at[1]) || !continuation(at[2])) return false;
      if (lead == 0xE0 && at[1] < 0xA0) return false;   // overlong
      if (lead == 0xED && at[1] >= 0xA0) return false;  // a surrogate
      at += 3;
    } else if (lead < 0xF5) {
      if (left < 4 || !continuation(at[1]) || !continuation(at[2]) || !continuation(at[3]))
        return false;
      if (lead == 0xF0 && at[1] < 0x90) return false;   // overlong
      if (lead == 0xF4 && at[1] >= 0x90) return false;  // past U+10FFFF
      at += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace vndlp::engine

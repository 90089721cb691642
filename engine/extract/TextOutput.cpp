#include "engine/extract/TextOutput.h"

#include <utf8.h>

#include <algorithm>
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

}  // namespace vndlp::engine

/*
 * Turns bytes into base64 text and back. Decoding clears the output, then gives the text to one of
 * three readers, which differ in what they accept. The readers pass six-bit values to a shared
 * BitSink, which joins them into bytes and keeps to the size bound. A refusal can come after bytes
 * were stored, so Base64Decode clears the output again before it answers false.
 */
#include "base/Base64.h"

#include <cstdint>

namespace cg {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Collects six bits at a time and writes whole bytes until the bound.
class BitSink {
 public:
  BitSink(std::string* out, size_t maxBytes) : m_out(out), m_max(maxBytes) {}

  // Fewer than eight bits stay pending between calls. For "TW", 19 then 22 make the twelve bits
  // 1238: the top eight are 77, 'M', and the low four, 6, wait for the next digit. Bits still
  // pending at the end are never written.
  void Add(int value) {
    m_bits = (m_bits << 6) | static_cast<uint32_t>(value);
    m_count += 6;
    if (m_count >= 8) {
      m_count -= 8;
      Put(static_cast<char>(m_bits >> m_count));
      m_bits &= (1u << m_count) - 1;
    }
  }
  bool cut() const { return m_cut; }

 private:
  void Put(char c) {
    if (m_out->size() < m_max) {
      m_out->push_back(c);
    } else {
      m_cut = true;
    }
  }

  std::string* m_out;
  size_t m_max;
  uint32_t m_bits = 0;
  int m_count = 0;
  bool m_cut = false;
};

bool DecodeStrict(std::string_view text, Base64Alphabet alphabet, BitSink* sink) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  }
  // An '=' before the counted padding has digit value -1 and fails here.
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Base64DigitValue(text[i], alphabet);
    if (value < 0) return false;
    sink->Add(value);
  }
  return true;
}

bool DecodeLineBreaks(std::string_view text, Base64Alphabet alphabet, BitSink* sink) {
  size_t characters = 0;  // alphabet characters and padding, counted in groups of four
  size_t padding = 0;
  for (char c : text) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      // Padding can only fill the third and fourth place of a group, so "TQ==" passes and "T==="
      // fails.
      if (characters % 4 < 2 || ++padding > 2) return false;
      ++characters;
      continue;
    }
    const int value = Base64DigitValue(c, alphabet);
    if (value < 0 || padding > 0) return false;  // outside the alphabet, or data after padding
    ++characters;
    sink->Add(value);
  }
  return characters % 4 == 0;
}

void DecodeLenient(std::string_view text, Base64Alphabet alphabet, BitSink* sink) {
  for (char c : text) {
    if (c == '=') break;
    const int value = Base64DigitValue(c, alphabet);
    if (value >= 0) sink->Add(value);
    // Nothing later can make this mode fail, so it stops at the first dropped byte; the other two
    // read on to check the rest.
    if (sink->cut()) break;
  }
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const char* digits = alphabet == Base64Alphabet::kUrl
                           ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                           : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
    // n bytes make n + 1 digits: the single byte 'M' (77) gives 19 and 16, "TQ", and then two '='
    // when padded.
    for (size_t k = 0; k <= n; ++k) out.push_back(digits[(v >> (18 - 6 * k)) & 63]);
    if (pad) out.append(3 - n, '=');
  }
  return out;
}

bool Base64Decode(std::string_view text, Base64Mode mode, std::string* bytes, size_t maxBytes,
                  bool* cut, Base64Alphabet alphabet) {
  bytes->clear();
  if (cut != nullptr) *cut = false;
  BitSink sink(bytes, maxBytes);
  bool ok = true;
  switch (mode) {
    case Base64Mode::kStrict: ok = DecodeStrict(text, alphabet, &sink); break;
    case Base64Mode::kLineBreaks: ok = DecodeLineBreaks(text, alphabet, &sink); break;
    case Base64Mode::kLenient: DecodeLenient(text, alphabet, &sink); break;
  }
  if (!ok) {
    bytes->clear();
    return false;
  }
  if (cut != nullptr) *cut = sink.cut();
  return true;
}

}  // namespace cg

/*
 * Names the encoding of undeclared text and the length of its byte-order mark. GuessEncoding tries
 * one test after another and returns the first answer, so the order of its calls decides ambiguous
 * input. The tests read a bounded head or sample and keep no state between calls.
 */
#include "engine/text/EncodingGuess.h"

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vndlp::text {
namespace {

// The UTF-8 test reads at most 65536 + 16 * 4096 = 131072 bytes, however long the text is.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kSliceBytes = 4 * 1024;
constexpr size_t kSlices = 16;
constexpr size_t kChardetBytes = 256 * 1024;

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// True when `part` is valid UTF-8, ignoring a character cut at either edge.
bool IsUtf8Slice(std::string_view part, bool cutAtStart) {
  const auto* s = reinterpret_cast<const uint8_t*>(part.data());
  auto length = static_cast<int32_t>(part.size());
  int32_t i = 0;
  // A slice may begin inside a character, which has at most three trail bytes; a fourth one is
  // left to fail below.
  if (cutAtStart) {
    while (i < length && i < 3 && U8_IS_TRAIL(s[i])) ++i;
  }
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // A sequence cut by the end of the slice is not an error.
      int32_t need = U8_COUNT_TRAIL_BYTES(s[start]);
      // For a slice ending in E4 B8, need is 2 and start + 3 is length + 1, so the character was
      // cut and the slice passes.
      return need > 0 && start + 1 + need > length && i == length;
    }
  }
  return true;
}

// UTF-16 whose text is mostly ASCII: zero bytes at one parity.
const char* Utf16ByZeros(std::string_view head) {
  size_t units = head.size() / 2;
  if (units < 2) return nullptr;
  size_t evenZeros = 0, oddZeros = 0;
  for (size_t i = 0; i + 1 < head.size(); i += 2) {
    evenZeros += head[i] == '\0';
    oddZeros += head[i + 1] == '\0';
  }
  size_t zeros = evenZeros + oddZeros;
  if (zeros * 5 < units) return nullptr;  // fewer than one unit in five has a zero byte
  // At least one zero exists here, since none would have returned above. "Hi" as 48 00 69 00 has 2
  // units and 2 odd zeros: 20 >= 18, so the high byte comes second.
  if (oddZeros * 10 >= zeros * 9) return "utf-16le";
  if (evenZeros * 10 >= zeros * 9) return "utf-16be";
  return nullptr;
}

// High byte of a UTF-16 unit that is typical of Chinese text: ideographs, CJK punctuation,
// full-width forms, or ASCII.
bool IsChineseHighByte(unsigned char high) {
  return high == 0x00 || high == 0x30 || high == 0xFF || (high >= 0x4E && high <= 0x9F);
}

// UTF-16 of Chinese text without ASCII has no zero bytes; its high bytes give it away.
const char* Utf16ByIdeographs(std::string_view head) {
  size_t units = head.size() / 2;
  if (units < 8) return nullptr;
  size_t le = 0, be = 0;
  for (size_t i = 0; i + 1 < head.size(); i += 2) {
    le += IsChineseHighByte(static_cast<unsigned char>(head[i + 1]));
    be += IsChineseHighByte(static_cast<unsigned char>(head[i]));
  }
  // The other parity must stay below half. Lower-case ASCII, 0x61 to 0x7A, falls in the ideograph
  // range at both parities and would otherwise pass.
  if (le * 10 >= units * 9 && be * 2 < units) return "utf-16le";
  if (be * 10 >= units * 9 && le * 2 < units) return "utf-16be";
  return nullptr;
}

std::string Lower(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IcuKnows(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (converter != nullptr) ucnv_close(converter);
  return U_SUCCESS(status);
}

std::string ByChardet(std::string_view bytes) {
  uchardet_t detector = uchardet_new();
  if (detector == nullptr) return "";
  std::string_view sample = bytes.substr(0, kChardetBytes);
  std::string name;
  if (uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
    uchardet_data_end(detector);
    const char* charset = uchardet_get_charset(detector);
    // The name is copied because it belongs to the detector, which is deleted next.
    if (charset != nullptr) name = Lower(charset);
  }
  uchardet_delete(detector);
  if (name == "ascii" || name == "utf-8") return "utf-8";
  // The guess rests on a sample, so the GB names are widened to the largest set of the family.
  if (name.starts_with("gb") || name == "hz-gb-2312") return "gb18030";
  // A name ICU cannot open would be of no use for converting, so it counts as no guess.
  if (name.empty() || !IcuKnows(name)) return "";
  return name;
}

}  // namespace

size_t BomLength(std::string_view bytes, std::string_view encoding) {
  if (encoding == "utf-8" && StartsWith(bytes, "\xEF\xBB\xBF")) return 3;
  if (encoding == "utf-16le" && StartsWith(bytes, "\xFF\xFE")) return 2;
  if (encoding == "utf-16be" && StartsWith(bytes, "\xFE\xFF")) return 2;
  return 0;
}

bool LooksLikeUtf8(std::string_view bytes) {
  // The head starts with the text itself, so a leading trail byte is an error here.
  if (!IsUtf8Slice(bytes.substr(0, kHeadBytes), false)) return false;
  if (bytes.size() <= kHeadBytes) return true;
  size_t rest = bytes.size() - kHeadBytes;
  for (size_t k = 0; k < kSlices; ++k) {
    // With 1000000 bytes after the head, slices start 62500 apart. The last start is below the
    // size even for a tiny rest, so substr cannot throw.
    size_t start = kHeadBytes + rest / kSlices * k;
    if (!IsUtf8Slice(bytes.substr(start, kSliceBytes), true)) return false;
  }
  return true;
}

_EncodingGuess GuessEncoding(std::string_view bytes) {
  for (const char* name : {"utf-8", "utf-16le", "utf-16be"}) {
    if (size_t bom = BomLength(bytes, name)) return {name, bom};
  }
  std::string_view head = bytes.substr(0, kHeadBytes);
  // Must come before the UTF-8 test: ASCII stored as UTF-16 is also valid UTF-8, because a zero
  // byte is a valid character.
  if (const char* utf16 = Utf16ByZeros(head)) return {utf16, 0};
  // Empty input ends here as "utf-8".
  if (LooksLikeUtf8(bytes)) return {"utf-8", 0};
  if (const char* utf16 = Utf16ByIdeographs(head)) return {utf16, 0};
  std::string guessed = ByChardet(bytes);
  return {guessed.empty() ? "gb18030" : guessed, 0};
}

}  // namespace vndlp::text

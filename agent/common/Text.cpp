/*
 * Converts between the UTF-16 texts of interfaces and the UTF-8 of files, replacing what cannot be
 * decoded instead of failing. ToUtf8 encodes by hand in one pass, while ToUtf16 first has
 * ValidUtf8 repair its input and then uses the library's unchecked converter.
 */
#include "Text.h"

#include <cstdint>
#include <iterator>

#include "utf8.h"

namespace korbase {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  // Encoded directly (every log line of the host comes this way); unpaired surrogates become
  // U+FFFD, as the system converters do.
  std::string out;
  out.resize(text.size() * 3);  // a UTF-16 unit never takes more than three bytes
  char* to = out.data();
  auto put = [&to](uint32_t cp) {
    if (cp < 0x80) {
      *to++ = char(cp);
    } else if (cp < 0x800) {
      *to++ = char(0xC0 | (cp >> 6));
      *to++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to++ = char(0xE0 | (cp >> 12));
      *to++ = char(0x80 | ((cp >> 6) & 0x3F));
      *to++ = char(0x80 | (cp & 0x3F));
    } else {
      *to++ = char(0xF0 | (cp >> 18));
      *to++ = char(0x80 | ((cp >> 12) & 0x3F));
      *to++ = char(0x80 | ((cp >> 6) & 0x3F));
      *to++ = char(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *to++ = char(c);
    } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written as four bytes from two units, well inside the six reserved.
      put(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      put(kReplacement);
    } else {
      put(c);
    }
  }
  // Cuts the worst-case buffer to the bytes written.
  out.resize(size_t(to - out.data()));
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  // The repair has to come first: the unchecked converter trusts lead bytes and would read past
  // the end on a sequence cut short.
  std::string valid = ValidUtf8(text);
  std::u16string out;
  out.reserve(valid.size());
  utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

std::string ValidUtf8(std::string_view text) {
  if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // One bad byte can become the three bytes of U+FFFD, so the result may be longer than the input.
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::u16string_view View(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace korbase

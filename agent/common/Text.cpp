#include "Text.h"

#include <iterator>

#include "utf8.h"

namespace korbase {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  // utfcpp refuses unpaired surrogates; they become U+FFFD first, as the system converters do.
  std::u16string paired;
  paired.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      paired += c;
      paired += text[++i];
    } else if (IsHigh(c) || IsLow(c)) {
      paired += kReplacement;
    } else {
      paired += c;
    }
  }
  std::string out;
  out.reserve(paired.size() * 3 / 2);
  utf8::unchecked::utf16to8(paired.begin(), paired.end(), std::back_inserter(out));
  return out;
}

std::u16string ToUtf16(std::string_view text) {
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
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::u16string_view View(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace korbase

#include "base/UuidText.h"

#include "base/Hex.h"

namespace cg {
namespace {

constexpr bool IsDashAt(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

bool ParseUuidText(std::string_view text, UuidBytes* out) {
  if (text.size() != 36) return false;
  UuidBytes bytes{};
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (IsDashAt(i)) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[n++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  *out = bytes;
  return true;
}

std::string FormatUuidText(const UuidBytes& bytes, bool upperCase) {
  const HexCase letters = upperCase ? HexCase::kUpper : HexCase::kLower;
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(HexDigit(bytes[i] >> 4, letters));
    text.push_back(HexDigit(bytes[i], letters));
  }
  return text;
}

}  // namespace cg

// Hex digits: the value of one digit and the text of a run of bytes, two digits a byte.
#ifndef CG_BASE_HEX_H_
#define CG_BASE_HEX_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cg {

// 0 to 15 for a digit of either case, -1 for any other character. Inline: decoders call it for
// every byte they read.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { kLower, kUpper };

// The digit for the low four bits of `nibble`.
constexpr char HexDigit(unsigned nibble, HexCase letters = HexCase::kLower) {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 0x0F];
}

// Two digits for every byte, the high digit first ("00ff").
std::string HexEncode(const void* bytes, size_t size, HexCase letters = HexCase::kLower);
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::kLower);

}  // namespace cg

#endif  // CG_BASE_HEX_H_

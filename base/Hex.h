// Hex digits: the value of one digit and the text of a run of bytes, two digits a byte.
#ifndef CG_BASE_HEX_H_
#define CG_BASE_HEX_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/hex_uuid.h"

namespace cg {

// 0 to 15 for a digit of either case, -1 for any other character. Inline: decoders call it for
// every byte they read.
constexpr int HexDigitValue(char c) { return cg_hex_digit_value(c); }

enum class HexCase { kLower, kUpper };

// The digit for the low four bits of `nibble`.
constexpr char HexDigit(unsigned nibble, HexCase letters = HexCase::kLower) {
  return cg_hex_digit(nibble, letters == HexCase::kUpper ? 1 : 0);
}

// Two digits for every byte, the high digit first ("00ff").
std::string HexEncode(const void* bytes, size_t size, HexCase letters = HexCase::kLower);
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::kLower);

}  // namespace cg

#endif  // CG_BASE_HEX_H_

/*
 * Checks hex digit decoding and byte-to-text encoding against fixed expected values, in both
 * letter cases.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/Hex.h"

namespace cg {
namespace {

TEST(Hex, DigitValuesOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i) << digits[i];
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), i) << digits[i];
  }
  // The explicit length carries the string past its embedded NUL to 0xFF; '/', ':', '@' and '`'
  // are the direct neighbours of the digit and letter ranges.
  for (char c : std::string("gG/:@`xX -\0\xff", 13)) EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

TEST(Hex, EncodesTwoDigitsAByteHighFirst) {
  struct Case {
    const char* name;
    std::string bytes;
    HexCase letters;
    const char* text;
  } cases[] = {
      {"empty", "", HexCase::kLower, ""},
      {"lower", std::string("\x00\x0f\xf0\xff\x5a", 5), HexCase::kLower, "000ff0ff5a"},
      {"upper", std::string("\x00\x0f\xf0\xff\x5a", 5), HexCase::kUpper, "000FF0FF5A"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(c.bytes, c.letters), c.text) << c.name;
}

}  // namespace
}  // namespace cg

// Base64 as each reader of it takes it: stored data (strict), transfers with line breaks, mail
// bodies as they come (lenient, bounded); the encoder in both alphabets.
#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"

namespace cg {
namespace {

// Three bytes become four digits of six bits. "A" is 01000001, which gives 010000 and 010000 after
// zero filling, so "QQ" and two pad characters. The bytes fb ff bf split into 62, 63, 62, 63, the
// two values whose characters differ between the alphabets. The binary row gives its length
// because a plain literal would end at the first zero byte.
TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
  struct Case {
    const char* name;
    std::string bytes;
    Base64Alphabet alphabet;
    bool pad;
    const char* text;
  } cases[] = {
      {"empty", "", Base64Alphabet::kStandard, true, ""},
      {"one byte padded", "A", Base64Alphabet::kStandard, true, "QQ=="},
      {"two bytes padded", "AB", Base64Alphabet::kStandard, true, "QUI="},
      {"whole group", "ABC", Base64Alphabet::kStandard, true, "QUJD"},
      {"high bits standard", "\xfb\xff\xbf", Base64Alphabet::kStandard, true, "+/+/"},
      {"high bits url", "\xfb\xff\xbf", Base64Alphabet::kUrl, true, "-_-_"},
      {"url unpadded", "AB", Base64Alphabet::kUrl, false, "QUI"},
      {"binary", std::string("\x00\xFF\x00\xFF", 4), Base64Alphabet::kStandard, true, "AP8A/w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes, c.alphabet, c.pad), c.text) << c.name;
  }
}

// Refused rows expect empty output. In lenient mode leftover bits are dropped: "QUJDRA" has 36
// bits, which make four bytes with 4 bits over, while "QUJDR" has 30, which make three bytes with
// 6 bits over.
TEST(Base64, DecodesAsEachModeReadsIt) {
  constexpr auto kStrict = Base64Mode::kStrict;
  constexpr auto kLines = Base64Mode::kLineBreaks;
  constexpr auto kLenient = Base64Mode::kLenient;
  struct Case {
    const char* name;
    Base64Mode mode;
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"strict two pad characters", kStrict, "QQ==", true, "A"},
      {"strict one pad character", kStrict, "QUI=", true, "AB"},
      {"strict empty", kStrict, "", true, ""},
      {"strict binary", kStrict, "AP8A/w==", true, std::string("\x00\xFF\x00\xFF", 4)},
      {"strict not whole groups", kStrict, "QQ=", false, ""},
      {"strict padding inside", kStrict, "QQ=A", false, ""},
      {"strict three pad characters", kStrict, "Q===", false, ""},
      {"strict line break", kStrict, "QUJD\nQUJD", false, ""},
      {"strict url character", kStrict, "QU-D", false, ""},
      {"lines two pad characters", kLines, "QQ==", true, "A"},
      {"lines between groups", kLines, "QUJD\nREVG\r\nRw==", true, "ABCDEFG"},
      {"lines inside a group and after padding", kLines, "QU\r\nI= \n", true, "AB"},
      {"lines empty", kLines, "", true, ""},
      {"lines missing padding", kLines, "QQ", false, ""},
      {"lines character outside the alphabet", kLines, "QU*D", false, ""},
      {"lines data after the padding", kLines, "QQ==QUJD", false, ""},
      {"lines padding too early", kLines, "Q===", false, ""},
      {"lenient other characters passed over", kLenient, "QU*J\r\nD!", true, "ABC"},
      {"lenient padding ends the data", kLenient, "QQ==QUJD", true, "A"},
      {"lenient unpadded last group", kLenient, "QUJDRA", true, "ABCD"},
      {"lenient one character left over", kLenient, "QUJDR", true, "ABC"},
      {"lenient nothing of the alphabet", kLenient, "!!!=*=", true, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a decoder that appends, or leaves the old content in place on
    // failure, is caught.
    std::string bytes = "left over";
    EXPECT_EQ(Base64Decode(c.text, c.mode, &bytes), c.ok) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

// Reaching the bound is a success reported through the flag, not a failure. Ten is no multiple of
// three, so the cut falls inside a group: three groups give nine bytes and the fourth only one.
TEST(Base64, TheBoundCutsTheOutputAndSaysSo) {
  const std::string text = Base64Encode(std::string(100, 'x'));
  for (Base64Mode mode : {Base64Mode::kStrict, Base64Mode::kLineBreaks, Base64Mode::kLenient}) {
    std::string bytes;
    bool cut = false;
    EXPECT_TRUE(Base64Decode(text, mode, &bytes, 10, &cut));
    EXPECT_EQ(bytes, std::string(10, 'x'));
    EXPECT_TRUE(cut);
    // A bound equal to the full length is not a cut. The flag is still true from the call before,
    // so this also shows that the decoder sets it back to false.
    EXPECT_TRUE(Base64Decode(text, mode, &bytes, 100, &cut));
    EXPECT_EQ(bytes, std::string(100, 'x'));
    EXPECT_FALSE(cut);
  }
}

// Only the values 62 and 63 are written differently in the two alphabets. Padding is not a digit,
// so '=' answers -1 even when either alphabet is accepted.
TEST(Base64, EitherAlphabetReadsBoth) {
  EXPECT_EQ(Base64DigitValue('+', Base64Alphabet::kEither), 62);
  EXPECT_EQ(Base64DigitValue('-', Base64Alphabet::kEither), 62);
  EXPECT_EQ(Base64DigitValue('/', Base64Alphabet::kEither), 63);
  EXPECT_EQ(Base64DigitValue('_', Base64Alphabet::kEither), 63);
  EXPECT_EQ(Base64DigitValue('-', Base64Alphabet::kStandard), -1);
  EXPECT_EQ(Base64DigitValue('+', Base64Alphabet::kUrl), -1);
  EXPECT_EQ(Base64DigitValue('=', Base64Alphabet::kEither), -1);
  std::string bytes;
  // Both halves of the text spell 62, 63, 62, 63, so the same three bytes come out twice, even
  // with the alphabets mixed in one text. The bound npos leaves the output whole, and the flag may
  // be null when the caller does not need it.
  EXPECT_TRUE(Base64Decode("-_-_+/+/", Base64Mode::kStrict, &bytes, std::string::npos, nullptr,
                           Base64Alphabet::kEither));
  EXPECT_EQ(bytes, "\xfb\xff\xbf\xfb\xff\xbf");
}

}  // namespace
}  // namespace cg

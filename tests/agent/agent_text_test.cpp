// The framework boundary's texts: UTF-16 interface texts to UTF-8 and back.
#include <string>

#include <gtest/gtest.h>

#include "Text.h"
#include "utf8.h"

namespace {

// The conversion as the library states it, built on utfcpp: unpaired surrogates become U+FFFD,
// the rest is encoded as it is.
std::string Reference(std::u16string_view text) {
  std::u16string paired;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      paired += c;
      paired += text[++i];
    } else {
      paired += high || low ? char16_t(0xFFFD) : c;
    }
  }
  std::string out;
  utf8::unchecked::utf16to8(paired.begin(), paired.end(), std::back_inserter(out));
  return out;
}

TEST(AgentText, ToUtf8EncodesEveryRangeAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string expected;
  };
  const Case kCases[] = {
      {"empty", u"", ""},
      {"ascii", u"report log success.", "report log success."},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"two-byte", u"caf\u00E9 \u07FF", "caf\xC3\xA9 \xDF\xBF"},
      {"three-byte", u"\u0800\u672A\uFFFF", "\xE0\xA0\x80\xE6\x9C\xAA\xEF\xBF\xBF"},
      {"pair", u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"lone high at the end", u"x\xD83D", "x\xEF\xBF\xBD"},
      {"lone high before text", u"\xD83Dx", "\xEF\xBF\xBDx"},
      {"lone low", u"\xDE00y", "\xEF\xBF\xBDy"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"low then high", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korbase::ToUtf8(c.text), c.expected);
    EXPECT_EQ(korbase::ToUtf8(c.text), Reference(c.text));
  }
  // Every pair of units from the edges of each range, so that each boundary meets each other.
  const char16_t kUnits[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                             0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  for (char16_t a : kUnits) {
    for (char16_t b : kUnits) {
      for (char16_t d : kUnits) {
        const char16_t units[] = {a, b, d};
        const std::u16string_view text(units, 3);
        ASSERT_EQ(korbase::ToUtf8(text), Reference(text))
            << std::hex << int(a) << " " << int(b) << " " << int(d);
      }
    }
  }
}

}  // namespace

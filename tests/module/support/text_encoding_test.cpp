/*
 * Checks conversions between UTF-8, UTF-16 and code page 936 against fixed byte strings, then
 * holds the UTF-8 decoder to the system converter's answers. Code page 65001 is UTF-8, so
 * MultiByteToUtf16 with that number gives the reference result for Utf8ToUtf16. The ANSI
 * conversion depends on a code page shared by the whole process, which the test that changes it
 * puts back at its end.
 */
#include <gtest/gtest.h>

#include "platform/Locale.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

const std::string kUndefinedUtf8 = "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89";  // 未定义
// The same three characters as above: two bytes each here, six in total, against three each and
// nine in total in UTF-8.
const std::string kUndefined936 = "\xCE\xB4\xB6\xA8\xD2\xE5";

TEST(TextEncoding, FixedPageConversions) {
  EXPECT_EQ(Utf8ToCp936(kUndefinedUtf8), kUndefined936);
  EXPECT_EQ(Cp936ToUtf8(kUndefined936), kUndefinedUtf8);
  EXPECT_EQ(Cp936ToUtf8("abc"), "abc");
  EXPECT_EQ(Utf8ToCp936(Cp936ToUtf8("abc")), "abc");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(kUndefinedUtf8)), kUndefinedUtf8);
  // The euro sign is a single byte in 936, unlike the two-byte Chinese characters, so it takes
  // another path through the table in both directions.
  EXPECT_EQ(Utf16ToCp936(u"\u20AC"), "\x80");
  EXPECT_EQ(Cp936ToUtf16("\x80"), u"\u20AC");
}

TEST(TextEncoding, EmptyInputsGiveEmptyResults) {
  EXPECT_TRUE(Utf8ToUtf16("").empty());
  EXPECT_TRUE(Utf16ToUtf8(u"").empty());
  EXPECT_TRUE(Cp936ToUtf8("").empty());
  EXPECT_TRUE(Utf8ToCp936("").empty());
  EXPECT_TRUE(AnsiToUtf8("").empty());
  // The input is not empty here: an unknown page also gives an empty string, so the result alone
  // does not tell the two apart.
  EXPECT_TRUE(MultiByteToUtf16("abc", 4242).empty());  // unknown code page
}

TEST(TextEncoding, AnsiFollowsTheProcessCodePage) {
  // The process code page outlives this test, so the old value is kept and set again below.
  uint32_t before = platform::GetACP();
  platform::SetProcessCodePage(936);
  EXPECT_EQ(AnsiToUtf8(kUndefined936), kUndefinedUtf8);
  platform::SetProcessCodePage(65001);
  EXPECT_EQ(AnsiToUtf8(kUndefinedUtf8), kUndefinedUtf8);
  platform::SetProcessCodePage(before);
}

TEST(TextEncoding, ScopedConverters) {
  ScopedNarrowToWide wide(kUndefined936.c_str(), 936);
  EXPECT_EQ(wide.view(), u"\u672A\u5B9A\u4E49");
  EXPECT_EQ(ScopedNarrowToWide(nullptr, 936).view(), u"");
  std::u16string longText(300, u'\u4E49');  // beyond the inline buffer
  // Each of the 300 characters takes two bytes in 936, hence the 600 expected below.
  ScopedWideToNarrow narrow(longText.c_str(), 936);
  EXPECT_FALSE(narrow.failed());
  EXPECT_EQ(narrow.view().size(), 600u);
  EXPECT_EQ(ScopedWideToNarrow(nullptr).view(), "");
  EXPECT_TRUE(ScopedWideToNarrow(u"x", 4242).failed());
}

// UTF-8 to UTF-16 decodes well-formed text itself and leaves bad bytes to the system converter:
// both roads must give exactly what the converter gives, at every kind of sequence and at the
// edges of the eight-byte ASCII steps.
TEST(TextEncoding, Utf8ToUtf16EqualsTheConverterOnGoodAndBadText) {
  struct Case {
    const char* name;
    std::string text;
    std::u16string expected;  // empty: only compared with the converter
  };
  // Literals such as "\x80" "cd" are split because a hex escape would otherwise swallow the
  // letters c and d as further digits.
  const Case kCases[] = {
      {"ascii shorter than a step", "abc", u"abc"},
      {"ascii of two steps and a tail", "0123456789abcdefXYZ", u"0123456789abcdefXYZ"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte after a step", "12345678\xE6\x9C\xAA", u"12345678\u672A"},
      {"four-byte", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone continuation", "ab\x80" "cd", {}},
      {"overlong two-byte", "\xC0\xAF", {}},
      {"overlong three-byte", "\xE0\x80\xAF", {}},
      {"encoded surrogate", "\xED\xA0\x80", {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
      {"cut at the end", "abcdefgh\xE6\x9C", {}},
      {"cut in the middle", "\xE6\x9C" "abc", {}},
      {"lead byte F5", "\xF5\x80\x80\x80", {}},
      {"bad byte inside an ASCII step", "abc\xFF" "defghijk", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u16string converter = MultiByteToUtf16(c.text, 65001);
    EXPECT_EQ(Utf8ToUtf16(c.text), converter);
    // Rows without an expected text still had to match the converter above.
    if (!c.expected.empty()) {
      EXPECT_EQ(converter, c.expected);
    }
  }
  // Every short sequence of a few interesting bytes, shifted across a step's edge.
  const unsigned char kBytes[] = {'a', 0x00, 0x7F, 0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED,
                                  0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90};
  // With 6 or 7 bytes of padding the three varied bytes lie at offsets 6 to 8 or 7 to 9, across
  // the edge at 8; with none they start the text. The 17 byte values give 4913 sequences for each
  // padding.
  for (size_t pad : {size_t(0), size_t(6), size_t(7)}) {
    for (unsigned char a : kBytes) {
      for (unsigned char b : kBytes) {
        for (unsigned char d : kBytes) {
          std::string text(pad, 'p');
          text += char(a);
          text += char(b);
          text += char(d);
          // The two continuation bytes can complete a lead byte in the last varied place, as EF 80
          // 80 does for U+F000; the q shows where decoding resumes.
          text += "\x80\x80q";
          ASSERT_EQ(Utf8ToUtf16(text), MultiByteToUtf16(text, 65001))
              << "pad " << pad << " bytes " << int(a) << " " << int(b) << " " << int(d);
        }
      }
    }
  }
}

}  // namespace
}  // namespace cg

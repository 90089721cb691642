/*
 * Checks the conversions between narrow and wide text for several code pages, with the
 * substitutions and failures Windows callers expect. The result goes to an output string and the
 * return value tells only whether the conversion could be made, so replaced characters still count
 * as success. The last test changes the process-wide code page and must restore it for those that
 * follow.
 */
#include <gtest/gtest.h>

#include "platform/Conversion.h"
#include "platform/Locale.h"

namespace cg::platform {
namespace {

struct NarrowCase {
  const char* name;
  uint32_t codePage;
  std::string narrow;
  std::u16string wide;
};

// Each pair converts both ways, as MultiByteToWideChar / WideCharToMultiByte answer them.
TEST(CodePageConversion, RoundTripsLikeTheWindowsFunctions) {
  const NarrowCase cases[] = {
      {"ascii in 936", 936, "abc", u"abc"},
      {"chinese in 936", 936, "\xCE\xB4\xB6\xA8\xD2\xE5", u"\u672A\u5B9A\u4E49"},
      {"euro sign is 0x80 in 936", 936, "\x80", u"\u20AC"},
      {"utf-8", 65001, "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89", u"\u672A\u5B9A\u4E49"},
      {"embedded NUL passes", 65001, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"windows-1252", 1252, "\xE9", u"\u00E9"},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(MultiByteToWide(c.codePage, c.narrow, &wide)) << c.name;
    EXPECT_EQ(wide, c.wide) << c.name;
    std::string narrow;
    ASSERT_TRUE(WideToMultiByte(c.codePage, c.wide, &narrow)) << c.name;
    EXPECT_EQ(narrow, c.narrow) << c.name;
  }
}

TEST(CodePageConversion, SubstitutesAsWindowsDoes) {
  std::string narrow;
  // A character the page lacks becomes a question mark, and the call still returns true.
  ASSERT_TRUE(WideToMultiByte(936, u"\u0E01x", &narrow));  // no Thai in 936
  EXPECT_EQ(narrow, "?x");
  std::u16string wide;
  // The literal is split because b is a hex digit and would otherwise join the escape. The invalid
  // byte FF becomes one U+FFFD and the text after it is kept.
  ASSERT_TRUE(MultiByteToWide(65001,
                              "a\xFF"
                              "b",
                              &wide));
  EXPECT_EQ(wide, u"a\uFFFDb");
  ASSERT_TRUE(WideToMultiByte(65001, std::u16string(1, char16_t(0xD800)), &narrow));
  EXPECT_EQ(narrow, "\xEF\xBF\xBD");  // a lone surrogate becomes U+FFFD
}

TEST(CodePageConversion, EmptyInputAndUnknownCodePage) {
  // Starts non-empty to show that the output is cleared; the unknown page further down must also
  // leave it empty, though it returns false.
  std::u16string wide = u"x";
  EXPECT_TRUE(MultiByteToWide(936, "", &wide));
  EXPECT_TRUE(wide.empty());
  EXPECT_FALSE(MultiByteToWide(4242, "abc", &wide));
  EXPECT_TRUE(wide.empty());
}

TEST(CodePageConversion, ProcessCodePageStandsForZeroAndThree) {
  uint32_t before = GetACP();
  SetProcessCodePage(936);
  EXPECT_EQ(ResolveCodePage(CP_ACP), 936u);
  EXPECT_EQ(ResolveCodePage(CP_THREAD_ACP), 936u);
  std::u16string wide;
  ASSERT_TRUE(MultiByteToWide(CP_ACP, "\xCE\xB4", &wide));
  EXPECT_EQ(wide, u"\u672A");
  // ASCII bytes are the same in both encodings, so only the last character changes: CE B4 against
  // E6 9C AA.
  EXPECT_EQ(NarrowPathToUtf8("/tmp/\xCE\xB4"), "/tmp/\xE6\x9C\xAA");
  EXPECT_EQ(Utf8PathToNarrow("/tmp/\xE6\x9C\xAA"), "/tmp/\xCE\xB4");
  SetProcessCodePage(before);
}

}  // namespace
}  // namespace cg::platform

#include <gtest/gtest.h>

#include "platform/Locale.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

const std::string kUndefinedUtf8 = "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89";  // 未定义
const std::string kUndefined936 = "\xCE\xB4\xB6\xA8\xD2\xE5";

TEST(TextEncoding, FixedPageConversions) {
  EXPECT_EQ(Utf8ToCp936(kUndefinedUtf8), kUndefined936);
  EXPECT_EQ(Cp936ToUtf8(kUndefined936), kUndefinedUtf8);
  EXPECT_EQ(Cp936ToUtf8("abc"), "abc");
  EXPECT_EQ(Utf8ToCp936(Cp936ToUtf8("abc")), "abc");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(kUndefinedUtf8)), kUndefinedUtf8);
  EXPECT_EQ(Utf16ToCp936(u"\u20AC"), "\x80");
  EXPECT_EQ(Cp936ToUtf16("\x80"), u"\u20AC");
}

TEST(TextEncoding, EmptyInputsGiveEmptyResults) {
  EXPECT_TRUE(Utf8ToUtf16("").empty());
  EXPECT_TRUE(Utf16ToUtf8(u"").empty());
  EXPECT_TRUE(Cp936ToUtf8("").empty());
  EXPECT_TRUE(Utf8ToCp936("").empty());
  EXPECT_TRUE(AnsiToUtf8("").empty());
  EXPECT_TRUE(MultiByteToUtf16("abc", 4242).empty());  // unknown code page
}

TEST(TextEncoding, AnsiFollowsTheProcessCodePage) {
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
  ScopedWideToNarrow narrow(longText.c_str(), 936);
  EXPECT_FALSE(narrow.failed());
  EXPECT_EQ(narrow.view().size(), 600u);
  EXPECT_EQ(ScopedWideToNarrow(nullptr).view(), "");
  EXPECT_TRUE(ScopedWideToNarrow(u"x", 4242).failed());
}

}  // namespace
}  // namespace cg

// The MailRequest layout that cgctl mail builds for the Outlook controller.
#include <gtest/gtest.h>

#include <string>

#include "tools/cgctl/MailRequest.h"

namespace cg::cgctl {
namespace {

// The UTF-16LE text at `offset`, up to its NUL.
std::u16string TextAt(const std::string& buffer, size_t offset, size_t fieldBytes) {
  std::u16string text;
  // Steps over whole two-byte units and stops at the field's end, so a field without a NUL can't
  // run into the next one. The casts to uint8_t keep bytes from 0x80 up from being sign-extended
  // into the other half.
  for (size_t i = offset; i + 1 < offset + fieldBytes; i += 2) {
    char16_t c = static_cast<char16_t>(static_cast<uint8_t>(buffer[i]) |
                                       (static_cast<uint8_t>(buffer[i + 1]) << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

TEST(CgctlMailRequest, FieldsSitAtTheirOffsets) {
  MailFields fields;
  fields.from = "张三@x.cn";
  fields.to = "b@y.cn;c@z.cn";
  fields.cc = "d@x.cn";
  fields.bcc = "e@x.cn";
  fields.subject = "季度报告";
  fields.bodyPath = "/tmp/body.txt";
  fields.attachments = {{"plan.xlsx", "/tmp/a1"}, {"图.png", "/tmp/a2"}};
  Result<std::string> built = BuildMailRequest(fields);
  ASSERT_TRUE(built.ok()) << built.status().ToString();
  const std::string& buffer = *built;
  // Five address and subject fields of 1040 bytes, 520 for the body path and 2 for the count give
  // 5722; 260 attachment entries of 1040 bytes follow: 5722 + 270400 = 276122.
  ASSERT_EQ(buffer.size(), 276122u);
  EXPECT_EQ(TextAt(buffer, 0, 1040), u"张三@x.cn");
  EXPECT_EQ(TextAt(buffer, 1040, 1040), u"b@y.cn;c@z.cn");
  EXPECT_EQ(TextAt(buffer, 2080, 1040), u"d@x.cn");
  EXPECT_EQ(TextAt(buffer, 3120, 1040), u"e@x.cn");
  EXPECT_EQ(TextAt(buffer, 4160, 1040), u"季度报告");
  EXPECT_EQ(TextAt(buffer, 5200, 520), u"/tmp/body.txt");
  // The attachment count, low byte first.
  EXPECT_EQ(static_cast<uint8_t>(buffer[5720]), 2);
  EXPECT_EQ(static_cast<uint8_t>(buffer[5721]), 0);
  // Each entry is a 520-byte name followed by a 520-byte path.
  EXPECT_EQ(TextAt(buffer, 5722, 520), u"plan.xlsx");
  EXPECT_EQ(TextAt(buffer, 5722 + 520, 520), u"/tmp/a1");
  EXPECT_EQ(TextAt(buffer, 5722 + 1040, 520), u"图.png");
  EXPECT_EQ(TextAt(buffer, 5722 + 1040 + 520, 520), u"/tmp/a2");
  EXPECT_EQ(buffer.find_first_not_of('\0', 5722 + 2 * 1040), std::string::npos)
      << "unused entries stay zero";
}

TEST(CgctlMailRequest, TextThatFillsItsFieldWithTheTerminatorFitsOneMoreDoesNot) {
  MailFields fields;
  // 1040 bytes hold 520 units: 519 characters and the NUL, which lands at byte 1038 of the field.
  fields.subject = std::string(519, 's');
  Result<std::string> built = BuildMailRequest(fields);
  ASSERT_TRUE(built.ok()) << built.status().ToString();
  EXPECT_EQ((*built)[4160 + 1038], 0) << "the last unit of the field is the terminator";
  fields.subject.push_back('s');
  EXPECT_FALSE(BuildMailRequest(fields).ok());
  fields.subject = "s";
  // 260 characters fill all 260 units of the path field and leave no room for the NUL. The subject
  // is short again, so the error can only come from the path, and it must name the option.
  fields.bodyPath = "/" + std::string(259, 'p');
  built = BuildMailRequest(fields);
  EXPECT_FALSE(built.ok());
  EXPECT_NE(built.status().message().find("--body-file"), std::string::npos);
}

}  // namespace
}  // namespace cg::cgctl

// Text decoding: declared and guessed encodings, byte-order marks, and positions mapped back to
// source units (bytes, or 16-bit units for UTF-16), checked character by character.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include "engine/text/TextDecoder.h"

namespace vndlp::text {
namespace {

// Encodes UTF-8 text with ICU (the fixture maker; independent of the decoder's own choices).
std::string Encode(std::string_view utf8, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  int32_t length = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << encoding << ": " << u_errorName(status);
  out.resize(length);
  return out;
}

// The (UTF-8 offset, length) of every character of `utf8`.
std::vector<std::pair<size_t, size_t>> Characters(std::string_view utf8) {
  std::vector<std::pair<size_t, size_t>> out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0, length = static_cast<int32_t>(utf8.size());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.emplace_back(start, i - start);
  }
  return out;
}

// Checks that every character of the decoded text maps to where that character sits in `bytes`:
// the encoded prefix before it gives its source offset, the encoded character its length.
void ExpectRoundTrip(const std::string& utf8, const char* icuName, const std::string& bom,
                     const char* declared, const char* name) {
  const std::string bytes = bom + Encode(utf8, icuName);
  DecodedText decoded = Decode(bytes, declared);
  ASSERT_EQ(decoded.utf8, utf8) << name;
  const uint64_t unit = decoded.unitSize;
  for (auto [offset, length] : Characters(utf8)) {
    uint64_t srcOffset = 0, srcLength = 0;
    decoded.ToSource(offset, length, &srcOffset, &srcLength);
    uint64_t expectOffset = (bom.size() + Encode(utf8.substr(0, offset), icuName).size()) / unit;
    uint64_t expectLength = Encode(utf8.substr(offset, length), icuName).size() / unit;
    ASSERT_EQ(srcOffset, expectOffset) << name << " at UTF-8 offset " << offset;
    ASSERT_EQ(srcLength, expectLength) << name << " at UTF-8 offset " << offset;
  }
  // A span over the whole text covers the whole source after the byte-order mark.
  uint64_t srcOffset = 0, srcLength = 0;
  decoded.ToSource(0, utf8.size(), &srcOffset, &srcLength);
  EXPECT_EQ(srcOffset, bom.size() / unit) << name;
  EXPECT_EQ(srcLength, (bytes.size() - bom.size()) / unit) << name;
}

const std::string kMixed = "Report 2024: 机密文件 for Zhang San，电话 13812345678; café ok";

TEST(TextDecoder, PositionsMapBackToSourceUnits) {
  const struct {
    const char* name;
    const char* icuName;
    std::string bom;
    const char* declared;
    unsigned unitSize;
    const char* encoding;
  } cases[] = {
      {"UTF-16LE with BOM, guessed", "UTF-16LE", "\xFF\xFE", "", 2, "utf-16le"},
      {"UTF-16LE without BOM, declared", "UTF-16LE", "", "utf-16le", 2, "utf-16le"},
      {"UTF-16LE without BOM, guessed", "UTF-16LE", "", "", 2, "utf-16le"},
      {"UTF-16BE with BOM, guessed", "UTF-16BE", "\xFE\xFF", "", 2, "utf-16be"},
      {"UTF-16BE without BOM, guessed", "UTF-16BE", "", "unknown-8bit", 2, "utf-16be"},
      {"UTF-16 declared without endianness", "UTF-16LE", "\xFF\xFE", "UTF-16", 2, "utf-16le"},
      {"UTF-8 with BOM", "UTF-8", "\xEF\xBB\xBF", "utf-8", 1, "utf-8"},
      {"GB18030 declared", "GB18030", "", "gb18030", 1, "gb18030"},
      {"GBK declared", "windows-936", "", "GBK", 1, "gbk"},
      {"windows-936 declared", "windows-936", "", "windows-936", 1, "windows-936"},
  };
  for (const auto& c : cases) {
    std::string text = c.encoding == std::string("gbk") || c.encoding == std::string("windows-936")
                           ? "Report 2024: 机密文件 for Zhang San，电话 13812345678"  // no é in GBK
                           : kMixed;
    ExpectRoundTrip(text, c.icuName, c.bom, c.declared, c.name);
    DecodedText decoded = Decode(c.bom + Encode(text, c.icuName), c.declared);
    EXPECT_EQ(decoded.unitSize, c.unitSize) << c.name;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
  }
}

TEST(TextDecoder, Utf8IsTheInputItself) {
  const std::string bytes = kMixed + "\xFF broken \xC3";  // invalid bytes stay byte for byte
  DecodedText decoded = Decode(bytes, "utf-8");
  EXPECT_EQ(decoded.utf8, bytes);
  EXPECT_EQ(decoded.encoding, "utf-8");
  uint64_t offset = 0, length = 0;
  decoded.ToSource(17, 6, &offset, &length);
  EXPECT_EQ(offset, 17u);
  EXPECT_EQ(length, 6u);

  DecodedText referenced = DecodeOrReference(bytes, "");
  EXPECT_TRUE(referenced.identity);
  EXPECT_TRUE(referenced.utf8.empty());
  EXPECT_EQ(referenced.Text(bytes).data(), bytes.data());
  // With a byte-order mark the text must drop it, so it is copied.
  const std::string withBom = "\xEF\xBB\xBF" + kMixed;
  DecodedText copied = DecodeOrReference(withBom, "");
  EXPECT_FALSE(copied.identity);
  EXPECT_EQ(copied.Text(withBom), kMixed);
}

TEST(TextDecoder, GuessesLegacyChinese) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += "这是一份内部机密文件，请不要外传。客户资料包括姓名、电话和身份证号码。";
  }
  DecodedText decoded = Decode(Encode(text, "GB18030"), "");
  EXPECT_EQ(decoded.encoding, "gb18030");
  EXPECT_EQ(decoded.utf8, text);
}

TEST(TextDecoder, GuessesUtf16ChineseWithoutAsciiOrBom) {
  const std::string text = "机密文件内容请勿外传客户资料";
  DecodedText decoded = Decode(Encode(text, "UTF-16LE"), "");
  EXPECT_EQ(decoded.encoding, "utf-16le");
  EXPECT_EQ(decoded.utf8, text);
}

TEST(TextDecoder, SurrogatePairsAcrossConversionBuffers) {
  // Long enough that the converter's fixed buffers split the text many times, with characters of
  // one, two (surrogate pair) and one 16-bit unit in turn.
  std::string text;
  for (int i = 0; i < 9000; ++i) text += "a\xF0\x9F\x98\x80中";
  const std::string bytes = Encode(text, "UTF-16LE");
  DecodedText decoded = Decode(bytes, "utf-16le");
  ASSERT_EQ(decoded.utf8, text);
  // Each repetition is 8 UTF-8 bytes and 4 units: check the last ones and some in the middle.
  for (uint64_t rep : {0u, 1u, 4095u, 4096u, 8191u, 8999u}) {
    uint64_t offset = 0, length = 0;
    decoded.ToSource(rep * 8 + 1, 4, &offset, &length);  // the emoji
    EXPECT_EQ(offset, rep * 4 + 1) << rep;
    EXPECT_EQ(length, 2u) << rep;
    decoded.ToSource(rep * 8 + 5, 3, &offset, &length);  // 中
    EXPECT_EQ(offset, rep * 4 + 3) << rep;
    EXPECT_EQ(length, 1u) << rep;
  }
}

TEST(TextDecoder, BadInputNeverFails) {
  const struct {
    const char* name;
    std::string bytes;
    const char* declared;
    std::string expected;
  } cases[] = {
      {"empty", "", "", ""},
      {"only a BOM", "\xFF\xFE", "", ""},
      {"odd byte at the end of UTF-16", std::string("A\0B\0C", 5), "utf-16le", "AB\xEF\xBF\xBD"},
      {"lone surrogate",
       std::string("A\0\x00\xD8"
                   "B\0",
                   6),
       "utf-16le",
       "A\xEF\xBF\xBD"
       "B"},
      {"truncated GBK character", "\xD6\xD0\xCE", "gbk", "中\xEF\xBF\xBD"},
      {"unknown declared name falls back to guessing", "plain ascii", "no-such-charset",
       "plain ascii"},
  };
  for (const auto& c : cases) {
    DecodedText decoded = Decode(c.bytes, c.declared);
    EXPECT_EQ(decoded.utf8, c.expected) << c.name;
    uint64_t offset = 0, length = 0;
    decoded.ToSource(0, decoded.utf8.size() + 10, &offset, &length);  // past the end: clamped
    EXPECT_LE(offset + length, (c.bytes.size() + decoded.unitSize - 1) / decoded.unitSize)
        << c.name;
  }
}

TEST(TextDecoder, TruncatedGbkMapsReplacementToItsBytes) {
  DecodedText decoded = Decode("ab\xD6\xD0\xCE", "gbk");  // "ab", 中, then half a character
  ASSERT_EQ(decoded.utf8, "ab中\xEF\xBF\xBD");
  uint64_t offset = 0, length = 0;
  decoded.ToSource(5, 3, &offset, &length);
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace vndlp::text

// Match context snippets: the texts cut around match positions, UTF-8 and UTF-16, and the sorting
// and merging of positions before they are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "incident/MatchSnippets.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/testutil/Utf16Le.h"

namespace cg {
namespace {

using Positions = std::vector<MatchPosition>;
using Texts = std::vector<std::string>;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Texts Utf8Texts(const std::string& content, Positions positions,
                const std::string& encoding = "utf-8") {
  Texts texts;
  EXPECT_TRUE(ConvertCode(encoding, reinterpret_cast<const uint8_t*>(content.data()),
                          int64_t(content.size()), positions, &texts));
  return texts;
}

using cg::testing::Utf16Le;

struct SnippetCase {
  const char* name;
  std::string content;
  Positions positions;
  Texts expected;
};

TEST(MatchSnippets, Utf8CasesGiveTheirTexts) {
  const std::string a10 = std::string(10, 'a');
  const std::string cjk = "\xE6\x9C\xBA";  // 机, three bytes
  const std::vector<SnippetCase> cases = {
      {"long lead, short match, short tail",
       std::string(25, 'a') + "SECRET" + "bbbb",
       {{25, 6}},
       {a10 + "..." + a10, "SECRET", "bbbb"}},
      {"match at offset 0", "SECRET and more", {{0, 6}}, {"", "SECRET", " and more"}},
      {"match that ends the content", "the SECRET", {{4, 6}}, {"the ", "SECRET", ""}},
      {"30-character match",
       "x" + std::string(10, 'h') + std::string(10, 'm') + std::string(10, 't') + "y",
       {{1, 30}},
       {"x", std::string(10, 'h') + "..." + std::string(10, 't'), "y"}},
      {"exactly 20 characters around stay whole",
       std::string(20, 'a') + "K" + std::string(20, 'b'),
       {{20, 1}},
       {std::string(20, 'a'), "K", std::string(20, 'b')}},
      {"21 characters are shortened",
       std::string(21, 'a') + "K",
       {{21, 1}},
       {a10 + "..." + a10, "K", ""}},
      {"two matches with a gap",
       "one KEY two KEY three",
       {{4, 3}, {12, 3}},
       {"one ", "KEY", " two ", "KEY", " three"}},
      {"adjacent matches have an empty gap",
       "KEYKEY",
       {{0, 3}, {3, 3}},
       {"", "KEY", "", "KEY", ""}},
      {"code points, not bytes, are counted",
       Repeat(cjk, 25) + "X",
       {{75, 1}},
       {Repeat(cjk, 10) + "..." + Repeat(cjk, 10), "X", ""}},
      {"an offset inside a character moves to the next one",
       "ab" + cjk + "cd" + cjk + "ef",
       {{3, 1}, {8, 2}},
       {"ab" + cjk, "c", "d" + cjk, "ef", ""}},
      {"a match end inside a character takes the whole character",
       "ab" + cjk + "cd",
       {{2, 1}},
       {"ab", cjk, "cd"}},
      {"positions past the end are cut to it", "abc", {{1, 100}}, {"a", "bc", ""}},
  };
  for (const SnippetCase& c : cases) {
    EXPECT_EQ(Utf8Texts(c.content, c.positions), c.expected) << c.name;
  }
}

TEST(MatchSnippets, Utf16CasesGiveTheSameTextsInUtf8) {
  const std::u16string a10(10, u'a');
  struct Case {
    const char* name;
    std::u16string content;
    Positions positions;
    std::vector<std::u16string> expected;
  };
  const std::u16string pair = u"\U0001F600";  // a surrogate pair
  const std::vector<Case> cases = {
      {"long lead",
       std::u16string(25, u'a') + u"SECRET" + u"bbbb",
       {{25, 6}},
       {a10 + u"..." + a10, u"SECRET", u"bbbb"}},
      {"units of Chinese text",
       std::u16string(12, u'\u673A') + u"\u5BC6",
       {{12, 1}},
       {std::u16string(12, u'\u673A'), u"\u5BC6", u""}},
      {"a surrogate pair is never split by shortening",
       std::u16string(9, u'a') + pair + std::u16string(15, u'b') + u"K",
       {{26, 1}},
       {std::u16string(9, u'a') + pair + u"..." + std::u16string(10, u'b'), u"K", u""}},
      {"30-unit match",
       std::u16string(30, u'z'),
       {{0, 30}},
       {u"", std::u16string(10, u'z') + u"..." + std::u16string(10, u'z'), u""}},
  };
  for (const Case& c : cases) {
    Texts expected;
    for (const auto& t : c.expected) expected.push_back(Utf16ToUtf8(t));
    std::string bytes = Utf16Le(c.content);
    Texts texts;
    ASSERT_TRUE(ConvertCode("utf-16le", reinterpret_cast<const uint8_t*>(bytes.data()),
                            int64_t(bytes.size()), c.positions, &texts))
        << c.name;
    EXPECT_EQ(texts, expected) << c.name;
  }
}

TEST(MatchSnippets, PositionsAreSortedAndMergedBeforeTheyAreCut) {
  struct Case {
    const char* name;
    Positions in;
    Positions out;
  };
  const std::vector<Case> cases = {
      {"overlap extends", {{10, 5}, {12, 10}}, {{10, 12}}},
      {"contained is dropped", {{10, 10}, {12, 3}}, {{10, 10}}},
      {"unsorted input", {{30, 2}, {10, 2}, {20, 2}}, {{10, 2}, {20, 2}, {30, 2}}},
      {"same offset takes the longest", {{5, 2}, {5, 9}, {5, 4}}, {{5, 9}}},
      {"touching stays apart", {{0, 3}, {3, 3}}, {{0, 3}, {3, 3}}},
      {"one stays as it is", {{7, 0}}, {{7, 0}}},
  };
  for (const Case& c : cases) {
    Positions p = c.in;
    SortAndMergePositions(&p);
    ASSERT_EQ(p.size(), c.out.size()) << c.name;
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].m_uOffset, c.out[i].m_uOffset) << c.name;
      EXPECT_EQ(p[i].m_uLength, c.out[i].m_uLength) << c.name;
    }
  }
}

class MatchSnippetsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      lines_.push_back(std::to_string(level) + " " + Utf16ToUtf8(line));
    });
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(MatchSnippetsLog, OtherEncodingsAndMissingInputGiveNoTexts) {
  const std::string content = "caf\xE9 SECRET";
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  Texts texts;
  EXPECT_FALSE(ConvertCode("iso-8859-1", bytes, int64_t(content.size()), {{5, 6}}, &texts));
  EXPECT_TRUE(texts.empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "35 CEdlpLog::ConvertCode  Code is Not UTF8 Or Unicode Or Ascii ");

  lines_.clear();
  EXPECT_FALSE(ConvertCode("", bytes, 4, {{0, 1}}, &texts));
  EXPECT_FALSE(ConvertCode("utf-8", nullptr, 4, {{0, 1}}, &texts));
  EXPECT_FALSE(ConvertCode("utf-8", bytes, 0, {{0, 1}}, &texts));
  EXPECT_FALSE(ConvertCode("utf-8", bytes, -1, {{0, 1}}, &texts));
  EXPECT_FALSE(ConvertCode("utf-8", bytes, 4, {}, &texts));
  EXPECT_TRUE(texts.empty());
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(Utf8Texts("plain", {{0, 5}}, "us-ascii"), (Texts{"", "plain", ""}));
}

TEST_F(MatchSnippetsLog, ContentThatIsNotUtf8KeepsTheTextsBuiltSoFar) {
  // The lead is fine; the text after the match holds a broken sequence.
  const std::string content = "lead SECRET tail \xC3(broken";
  Texts texts = Utf8Texts(content, {{5, 6}});
  EXPECT_EQ(texts, (Texts{"lead ", "SECRET"}));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "35 CUtf8StringVector::AddString catch exception.");
}

}  // namespace
}  // namespace cg

// The pieces under the matcher's disguise handling: span maps, the survey that decides which views
// a text needs, the views themselves and the payload finder's limit.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/Payloads.h"
#include "engine/text/SpanMap.h"
#include "engine/text/TextSurvey.h"
#include "engine/text/TextViews.h"

namespace vndlp::text {
namespace {

// The original bytes a span of a view covers.
std::string Covered(const std::string& source, const TextView& view, size_t from, size_t to) {
  uint64_t a = 0, b = 0;
  view.map.ToSource(from, to, &a, &b);
  return source.substr(a, b - a);
}

TEST(SpanMap, CopiedPiecesMapExactlyAndRewrittenOnesWhole) {
  SpanMap map;
  map.Add(3, 0, 3, true);   // "abc"
  map.Add(1, 3, 6, false);  // one byte for three (an escape)
  map.Add(2, 9, 11, true);  // "de", after three bytes that gave nothing
  uint64_t from = 0, to = 0;
  map.ToSource(1, 2, &from, &to);
  EXPECT_EQ(from, 1u);
  EXPECT_EQ(to, 2u);
  map.ToSource(2, 5, &from, &to);  // "c", the escape, "d"
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 10u);
  map.ToSource(3, 4, &from, &to);
  EXPECT_EQ(from, 3u);
  EXPECT_EQ(to, 6u);
  EXPECT_TRUE(map.Rewrites(2, 4));
  EXPECT_FALSE(map.Rewrites(4, 6));
  EXPECT_FALSE(map.Rewrites(0, 3));
}

TEST(TextSurvey, NoCjkIdeographChangesInAnyView) {
  // The survey skips the lead bytes of U+4000..U+9FFF without looking the characters up.
  for (uint32_t c = 0x4000; c <= 0x9FFF; ++c) {
    ASSERT_EQ(ChangesOf(c), 0) << std::hex << c;
  }
}

TEST(TextSurvey, FlagsWhatEachTextNeeds) {
  struct Case {
    const char* name;
    std::string text;
    uint8_t changes;
    bool runs;
    bool percent;
  };
  const Case cases[] = {
      {"ascii", "plain words, 1234 - nothing else", 0, false, false},
      {"chinese with fullwidth punctuation", "我们今天开会，讨论项目：进度。", 0, false, false},
      {"zero-width space", "PROJ\u200BECT", TextSurvey::kChangesPlain, false, false},
      {"en dash", "a\u2013b", TextSurvey::kChangesPlain, false, false},
      {"fullwidth letter (also a Latin look-alike)", "\uFF30",
       TextSurvey::kChangesPlain | TextSurvey::kChangesFolded | TextSurvey::kChangesCased, false,
       false},
      {"cyrillic look-alike", "\u0420ROJECT",
       TextSurvey::kChangesFolded | TextSurvey::kChangesCased, false, false},
      {"run of 20 at a block edge", std::string(50, ' ') + std::string(20, 'A') + " ", 0, true,
       false},
      {"run of 19 is none", std::string(19, 'A'), 0, false, false},
      {"long run over blocks", std::string(200, 'Q'), 0, true, false},
      {"percent", "a%41b", 0, false, true},
  };
  for (const Case& c : cases) {
    const TextSurvey survey = Survey(c.text);
    EXPECT_EQ(survey.changes, c.changes) << c.name;
    EXPECT_EQ(!survey.runs.empty(), c.runs) << c.name;
    EXPECT_EQ(survey.percent, c.percent) << c.name;
  }
}

TEST(TextViews, ViewsMapBackToTheBytesAsWritten) {
  const std::string text = "x \uFF30\uFF32\u200BO\u2011J y";
  TextView plain;
  Normalize(text, &plain);
  ASSERT_FALSE(plain.identity);
  EXPECT_EQ(plain.text, "x PRO-J y");
  EXPECT_EQ(Covered(text, plain, 2, 7), "\uFF30\uFF32\u200BO\u2011J");
  EXPECT_EQ(Covered(text, plain, 3, 4), "\uFF32");

  const std::string cyrillic = "a \u0420\u041E b";
  TextView folded;
  Skeleton(cyrillic, true, &folded);
  ASSERT_FALSE(folded.identity);
  EXPECT_EQ(folded.text, "a po b");
  EXPECT_EQ(Covered(cyrillic, folded, 2, 4), "\u0420\u041E");
  TextView cased;
  Skeleton(cyrillic, false, &cased);
  EXPECT_EQ(cased.text, "a PO b");

  TextView unchanged;
  Normalize("我们，今天", &unchanged);
  EXPECT_TRUE(unchanged.identity);
  EXPECT_EQ(KeywordView("机密一号", true), "机密一号");
}

TEST(Payloads, TheDecodingLimitCutsAndSaysSo) {
  const std::string text =
      "a VGhlIHNlY3JldCBwbGFuIGZvciB0b2RheQ== and b VGhlIHNlY3JldCBwbGFuIGZvciB0b2RheQ==";
  std::vector<Payload> payloads;
  uint64_t budget = 1 << 20;
  FindPayloads(text, Survey(text), &budget, &payloads);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].text, "The secret plan for today");
  EXPECT_STREQ(payloads[0].kind, "base64");
  EXPECT_GT(budget, 0u);

  payloads.clear();
  budget = 30;  // room for the first payload only
  FindPayloads(text, Survey(text), &budget, &payloads);
  EXPECT_EQ(payloads.size(), 1u);
  EXPECT_EQ(budget, 0u);
}

}  // namespace
}  // namespace vndlp::text

// The pieces under the matcher's disguise handling: span maps, the survey that decides which views
// a text needs, the views themselves and the payload finder's limit.
#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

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

// What the survey must find, worked out one byte and one character at a time.
struct SlowSurvey {
  uint8_t changes = 0;
  std::vector<std::pair<size_t, size_t>> runs;  // [from, to) of each run of 20 or more
  bool percent = false, ampersand = false, equals = false, backslash = false;
};

SlowSurvey SurveySlowly(const std::string& text) {
  SlowSurvey slow;
  auto alphabet = [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '/' || c == '-' || c == '_';
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    slow.percent = slow.percent || c == '%';
    slow.ampersand = slow.ampersand || c == '&';
    slow.equals = slow.equals || c == '=';
    slow.backslash = slow.backslash || c == '\\';
    if (alphabet(c)) {
      size_t end = i;
      while (end < text.size() && alphabet(static_cast<unsigned char>(text[end]))) ++end;
      if (end - i >= kMinEncodedRun) slow.runs.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c >= 0x80) {
      int32_t at = static_cast<int32_t>(i);
      UChar32 cp;
      U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()),
              cp);
      if (cp >= 0) slow.changes |= ChangesOf(static_cast<uint32_t>(cp));
      i = static_cast<size_t>(at);
      continue;
    }
    ++i;
  }
  return slow;
}

TEST(TextSurvey, AgreesWithAByteAtATimeSurveyAtEveryBlockEdge) {
  // Pieces that land at every offset of the survey's 64-byte blocks and its 4 KiB batches: words,
  // base64 runs of 19, 20 and more characters, escapes, Chinese with its punctuation, characters
  // that change a view.
  const std::vector<std::string> pieces = {"word ",
                                           "x",
                                           std::string(19, 'Q'),
                                           std::string(20, 'b') + " ",
                                           "%",
                                           "&",
                                           "=",
                                           "\\",
                                           "我们今天",
                                           "，",
                                           "。",
                                           "\u200B",
                                           "\u0420",
                                           "\uFF30",
                                           "\u2013",
                                           std::string(70, 'Z'),
                                           "a+b/c-d_e",
                                           "\xF0\x9F\x98\x80",
                                           "\xC3",
                                           "\n"};
  uint64_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int trial = 0; trial < 400; ++trial) {
    std::string text;
    const size_t target = next() % (trial < 200 ? 300 : 9000);
    while (text.size() < target) {
      // Mostly plain words, so that each trial has few of the rarer pieces.
      const uint64_t pick = next() % 40;
      text += pick < pieces.size() ? pieces[pick] : pieces[0];
    }
    const std::string name =
        "trial " + std::to_string(trial) + ", " + std::to_string(text.size()) + " bytes";
    const TextSurvey survey = Survey(text);
    const SlowSurvey slow = SurveySlowly(text);
    EXPECT_EQ(survey.changes, slow.changes) << name;
    EXPECT_EQ(survey.percent, slow.percent) << name;
    EXPECT_EQ(survey.ampersand, slow.ampersand) << name;
    EXPECT_EQ(survey.equals, slow.equals) << name;
    EXPECT_EQ(survey.backslash, slow.backslash) << name;
    // Every run is named by an offset inside it or just past it, and every offset names a run.
    for (const auto& [from, to] : slow.runs) {
      const bool named = std::any_of(survey.runs.begin(), survey.runs.end(),
                                     [&](uint64_t at) { return at >= from && at <= to; });
      EXPECT_TRUE(named) << name << ": run at " << from << " of " << to - from;
    }
    for (uint64_t at : survey.runs) {
      const bool inRun = std::any_of(slow.runs.begin(), slow.runs.end(), [&](const auto& run) {
        return at >= run.first && at <= run.second;
      });
      EXPECT_TRUE(inRun) << name << ": offset " << at << " is in no run";
    }
    EXPECT_TRUE(std::is_sorted(survey.runs.begin(), survey.runs.end())) << name;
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

TEST(Payloads, EachIsHandedOverAsItIsDecodedAndAVisitCanStopTheSearch) {
  // Two percent clusters more than 64 bytes apart are two regions; escapes closer than that are
  // one region with the text between them.
  const std::string gap(80, '.');
  const std::string text = "VGhlIHNlY3JldCBwbGFuIGZvciB0b2RheQ== " + gap + " a%41%42 b%43 " + gap +
                           " %44 " + gap + " &#80;&#82;";
  std::vector<std::string> seen;
  uint64_t budget = 1 << 20;
  VisitPayloads(text, Survey(text), &budget, [&](Payload&& payload) {
    seen.push_back(std::string(payload.kind) + ":" + payload.text);
    return true;
  });
  const std::vector<std::string> expected = {
      "base64:The secret plan for today",
      // 64 bytes of context on each side of a region.
      "percent:" + gap.substr(18) + " aAB bC " + gap.substr(0, 63),
      "percent:" + gap.substr(17) + " D " + gap.substr(0, 63),
      "html:" + gap.substr(17) + " PR",
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "payload " << i;

  std::vector<Payload> all;
  budget = 1 << 20;
  FindPayloads(text, Survey(text), &budget, &all);
  EXPECT_EQ(all.size(), expected.size());

  size_t visits = 0;
  budget = 1 << 20;
  VisitPayloads(text, Survey(text), &budget, [&](Payload&&) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u);
}

}  // namespace
}  // namespace vndlp::text

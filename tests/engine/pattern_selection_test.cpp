// Which spans the matcher reports, whatever order its hits arrive in: per pattern leftmost-longest
// and never overlapping, every pattern's own, in the order of offset, id and length. Dense texts of
// a small alphabet make keywords that overlap themselves and each other, regexes whose spans are
// found in a second pass, and data identifiers among them; a plain reference says what must come
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Identifier;
using testing::Keyword;
using testing::Matches;
using testing::Regex;
using testing::Render;

using Hit = std::tuple<uint64_t, uint32_t, uint64_t>;  // offset, id, length: the report order

// Every occurrence of `word` in `text`, leftmost first, the next one at or after the last's end.
void FindKeyword(const std::string& text, const std::string& word, uint32_t id,
                 std::vector<Hit>* hits) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    hits->emplace_back(at, id, word.size());
}

// "a" followed by one or more "b": the longest span at each leftmost start.
void FindAThenBs(const std::string& text, uint32_t id, std::vector<Hit>* hits) {
  for (size_t at = 0; at < text.size();) {
    size_t end = at + 1;
    if (text[at] == 'a') {
      while (end < text.size() && text[end] == 'b') ++end;
    }
    if (end > at + 1) {
      hits->emplace_back(at, id, end - at);
      at = end;
    } else {
      ++at;
    }
  }
}

std::string RenderHits(std::vector<Hit> hits) {
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  std::vector<PatternMatch> matches;
  for (const auto& [offset, id, length] : hits) matches.push_back({id, offset, length, 0, {}});
  return Render(matches);
}

std::string RandomText(std::mt19937& random, size_t size, const std::string& alphabet) {
  std::string text(size, ' ');
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

TEST(PatternSelection, DenseOverlappingHitsAreReportedLeftmostLongestInReportOrder) {
  // Keywords of different lengths that overlap themselves and one another; two share an id; the
  // regex's spans come from the second pass and overlap the keywords.
  const std::vector<std::pair<std::string, uint32_t>> keywords = {
      {"aa", 4}, {"aaa", 2}, {"ab", 7}, {"ba", 7}, {"abab", 1}, {"b a", 3}, {"bbb", 9}};
  std::vector<PatternSpec> specs;
  for (const auto& [word, id] : keywords) specs.push_back(Keyword(word, id, true));
  specs.push_back(Regex("ab+", 5, true));
  auto compiled = PatternSet::Compile(specs);
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  const auto& set = *compiled;

  std::mt19937 random(22);
  for (int round = 0; round < 60; ++round) {
    const std::string text = RandomText(random, 64 + 97 * round, "aab ");
    std::vector<Hit> expected;
    for (const auto& [word, id] : keywords) FindKeyword(text, word, id, &expected);
    FindAThenBs(text, 5, &expected);

    std::vector<PatternMatch> found;
    std::string error;
    ASSERT_TRUE(set->Scan(text, &found, &error)) << error;
    ASSERT_EQ(Render(found), RenderHits(expected)) << "round " << round << ": " << text;

    // An explained scan takes the same matches, with the turned-down candidates beside them.
    std::vector<PatternMatch> explained;
    std::vector<RejectedMatch> rejected;
    ASSERT_TRUE(set->Scan(text, &explained, &error, &rejected)) << error;
    ASSERT_EQ(Render(explained), Render(found)) << "round " << round;
  }
}

TEST(PatternSelection, IdentifiersAmongKeywordsAreReportedAsAnExplainedScanReportsThem) {
  // Cards and mail addresses (second-pass spans, some turned down by their checks) between
  // keywords whose hits arrive first.
  const std::vector<PatternSpec> specs = {
      Keyword("card", 1),        Keyword("4111", 2),         Keyword("example", 3),
      Identifier("credit_card", 4), Identifier("email", 5), Regex(R"(\d{4} \d{4})", 6)};
  auto compiled = PatternSet::Compile(specs);
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  const auto& set = *compiled;
  const std::vector<std::string> pieces = {
      "card 4111 1111 1111 1111 ", "41111111111111112 ", "zhang.san@example.com ",
      "mail a@b ",                 "card ",                "4111 1111 1111 1112 ",
      "x@example.co ",             "1234 5678 ",           "words words "};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    for (int i = 0; i < 20 + 10 * round; ++i) text += pieces[pick(random)];
    std::vector<PatternMatch> found;
    std::vector<PatternMatch> explained;
    std::vector<RejectedMatch> rejected;
    std::string error;
    ASSERT_TRUE(set->Scan(text, &found, &error)) << error;
    ASSERT_TRUE(set->Scan(text, &explained, &error, &rejected)) << error;
    ASSERT_EQ(Render(found), Render(explained)) << "round " << round;
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const PatternMatch& a, const PatternMatch& b) {
                                 return std::tie(a.offset, a.id, a.length) <
                                        std::tie(b.offset, b.id, b.length);
                               }))
        << "round " << round;
  }
}

TEST(PatternSelection, IdentifiersInALongTextAreFoundAsInTheirOwnNeighbourhood) {
  // Groups of identifiers far apart (each a window of its own in the second pass, many of them per
  // search) against each group's neighbourhood scanned alone (one window).
  const std::vector<PatternSpec> specs = {
      Identifier("credit_card", 1), Identifier("email", 2),       Identifier("cn_mobile_phone", 3),
      Identifier("cn_resident_id", 4), Identifier("iban", 5),     Identifier("ipv4", 6),
      Identifier("cn_landline", 7),  Identifier("uk_nino", 8),    Keyword("card", 9)};
  auto compiled = PatternSet::Compile(specs);
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  const auto& set = *compiled;
  const std::vector<std::string> items = {
      "card 4111 1111 1111 1111",     "4111111111111111",       "41111111111111112",
      "zhang.san@example.com",       "a@b",                    "x.y@mail.example.org.",
      "13912345678",                 "139 1234 5678",          "11010519491231002X",
      "GB82 WEST 1234 5698 7654 32", "10.0.0.1",               "0755-2345-6789",
      "AB 12 34 56 C",               std::string("4111 1111 1111 1111\0", 20), "5500 0000 0000 0004"};
  const std::string filler = "plain words and more plain words here, ";
  std::mt19937 random(5);
  std::uniform_int_distribution<size_t> pick(0, items.size() - 1);
  std::uniform_int_distribution<size_t> members(1, 3);
  std::string text;
  std::vector<std::pair<size_t, size_t>> groups;  // start, end in the text
  for (int g = 0; g < 120; ++g) {
    while (text.size() % 700 != 0 || text.size() == 0) text += filler.substr(0, 700 - text.size() % 700);
    const size_t start = text.size();
    for (size_t m = members(random); m > 0; --m) text += items[pick(random)] + " ";
    groups.emplace_back(start, text.size());
  }
  text += filler;
  std::vector<PatternMatch> whole;
  std::string error;
  ASSERT_TRUE(set->Scan(text, &whole, &error)) << error;
  std::vector<PatternMatch> expected;
  for (const auto& [start, end] : groups) {
    const size_t from = start - 300;
    const std::string alone = text.substr(from, end + 300 - from);
    std::vector<PatternMatch> found;
    ASSERT_TRUE(set->Scan(alone, &found, &error)) << error;
    for (PatternMatch& match : found) {
      match.offset += from;
      expected.push_back(match);
    }
  }
  auto withConfidence = [](const std::vector<PatternMatch>& matches) {
    std::string out;
    for (const PatternMatch& m : matches) out += Render({m}) + "c" + std::to_string(m.confidence) + " ";
    return out;
  };
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(withConfidence(whole), withConfidence(expected));
}

TEST(PatternSelection, TableOfOverlapsBetweenPatterns) {
  struct Case {
    const char* name;
    std::vector<PatternSpec> specs;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"same start, the shorter pattern has the higher id",
       {Keyword("confidential", 1), Keyword("conf", 2)},
       "confidential",
       "1@0+12 2@0+4"},
      {"same start, the shorter pattern has the lower id",
       {Keyword("confidential", 2), Keyword("conf", 1)},
       "confidential",
       "1@0+4 2@0+12"},
      {"the longer pattern ends later but starts first",
       {Keyword("secret plan", 1), Keyword("plan", 2)},
       "a secret plan",
       "1@2+11 2@9+4"},
      {"same id and span from two patterns, reported once",
       {Keyword("plan", 3), Keyword("PLAN", 3, true), Regex("pla[n]", 3)},
       "PLAN plan",
       "3@0+4 3@5+4"},
      {"a keyword inside a regex span and after it",
       {Regex(R"(x\d+y)", 1), Keyword("12", 2)},
       "x1212y 12",
       "1@0+6 2@1+2 2@3+2 2@7+2"},
      {"one pattern overlapping itself",
       {Keyword("aa", 1), Keyword("a", 2)},
       "aaaaa",
       "1@0+2 2@0+1 2@1+1 1@2+2 2@2+1 2@3+1 2@4+1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(c.specs, c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace vndlp::match

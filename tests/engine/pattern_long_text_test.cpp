// Long texts that some view changes are matched window by window (PatternSet.h). Disguised
// keywords and fullwidth identifiers planted at every alignment around the windows' edges and
// their margins' edges must each be reported once, at their own bytes, as in a short text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Keyword;
using testing::Regex;

// A Cyrillic look-alike and a non-breaking hyphen; fullwidth letters and digits.
const std::string kDisguisedKeyword = "\u0420ROJECT\u2011ORCHID";
const std::string kFullwidthCode = "\uFF21\uFF22\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16";

using Hit = std::tuple<uint32_t, uint64_t, uint64_t>;  // id, offset, length

// Appends filler (ASCII and Chinese with its punctuation, which no view changes) up to `offset`.
void FillTo(std::string* text, size_t offset) {
  static const std::string kFiller = "plain words, 我们今天开会，讨论进度。 more words ";
  ASSERT_LE(text->size(), offset) << "planted items overlap";
  while (text->size() + kFiller.size() <= offset) *text += kFiller;
  text->append(offset - text->size(), ' ');
}

TEST(PatternLongText, HitsAroundEveryWindowEdgeAreReportedOnceAtTheirBytes) {
  const std::vector<PatternSpec> specs = {Keyword("PROJECT-ORCHID", 1, false, true),
                                          Regex(R"(\bAB\d{6}\b)", 2)};
  auto compiled = PatternSet::Compile(specs);
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();

  std::string text;
  std::set<Hit> expected;
  auto plant = [&](size_t at, const std::string& before, const std::string& item, uint32_t id,
                   const std::string& after) {
    FillTo(&text, at - before.size());
    text += before;
    if (id != 0) expected.insert({id, text.size(), item.size()});
    text += item + after + " ";
  };
  const std::string kZ = "\uFF3A";      // a fullwidth letter: no \b before the code
  const std::string kSeven = "\uFF17";  // a fullwidth digit: no \b after it
  // Inside a window: hits and near misses at every few bytes, told apart only by the text beside
  // them (a keyword inside a longer word, a code with a letter before or a digit after it).
  for (size_t at = kViewWindowBytes / 2, item = 0; at < kViewWindowBytes / 2 + 600; ++item) {
    switch (item % 5) {
      case 0: plant(at, "", kDisguisedKeyword, 1, ""); break;
      case 1: plant(at, "", kFullwidthCode, 2, ""); break;
      case 2: plant(at, "Q", kDisguisedKeyword, 0, ""); break;
      case 3: plant(at, kZ, kFullwidthCode, 0, ""); break;
      default: plant(at, "", kFullwidthCode, 0, kSeven); break;
    }
    at = text.size() + 4 + item % 4;  // room for the letter before the next
  }
  const uint64_t w = kViewWindowBytes;
  const uint64_t m = kViewMarginBytes;
  // Where the second window starts reading: a code after a letter, which that window sees at its
  // first byte without the letter; the first window owns it and sees the letter.
  plant(w - m, kZ, kFullwidthCode, 0, "");
  // Where the first window's owned bytes end: the keyword after a letter starts the second
  // window, which must see the letter in its margin.
  plant(w, "Q", kDisguisedKeyword, 0, "");
  // Where the first window's margin ends: a code that a digit follows past it.
  plant(w + m - kFullwidthCode.size(), "", kFullwidthCode, 0, kSeven);
  // Where the third window's margin starts, a code after a letter; across the second window's
  // end, a keyword the second window owns; then one the third owns.
  plant(2 * w - m, kZ, kFullwidthCode, 0, "");
  plant(2 * w - 8, "", kDisguisedKeyword, 1, "");
  plant(2 * w + 30, "", kFullwidthCode, 2, "");
  // Across the second window's margin end.
  plant(2 * w + m - 10, "", kDisguisedKeyword, 1, "");
  FillTo(&text, 2 * kViewWindowBytes + kViewWindowBytes / 4);
  ASSERT_GT(text.size(), 2 * kViewWindowBytes + 2 * kViewMarginBytes);

  std::vector<PatternMatch> matches;
  std::string error;
  ASSERT_TRUE((*compiled)->Scan(text, &matches, &error)) << error;
  std::multiset<Hit> found;
  for (const PatternMatch& match : matches) found.insert({match.id, match.offset, match.length});
  for (const Hit& hit : expected) {
    EXPECT_EQ(found.count(hit), 1u) << "id " << std::get<0>(hit) << " at " << std::get<1>(hit)
                                    << " found " << found.count(hit) << " times";
  }
  for (const Hit& hit : found) {
    EXPECT_EQ(expected.count(hit), 1u) << "unexpected id " << std::get<0>(hit) << " at "
                                       << std::get<1>(hit) << "+" << std::get<2>(hit);
  }
}

}  // namespace
}  // namespace vndlp::match

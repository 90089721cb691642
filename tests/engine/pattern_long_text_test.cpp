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

TEST(PatternLongText, InnerWordBoundariesAreCheckedBesideTheSpanWhereverItLies) {
  // The check looks at the span and the characters beside it: the same answers at the first
  // bytes, deep inside and at the last bytes of a long text, after ASCII, accented, Cyrillic and
  // Han neighbours.
  auto compiled =
      PatternSet::Compile({Regex(R"(code[^ ]?\b[A-Z]{2}\d{6})", 1), Regex(R"(\BQZ\d{4})", 2)});
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  struct Case {
    const char* name;
    std::string item;
    std::string expected;  // "id+length" or empty
  };
  const std::vector<Case> cases = {
      {"after punctuation", "code:AB123456", "1+13"},
      {"after an accented letter", "code\u00E9AB123456", ""},
      {"after a Cyrillic letter", "code\u0416AB123456", ""},
      {"after a Han character", "code\u7F16AB123456", "1+15"},
      {"not a boundary after a letter", "xQZ1234", "2+6"},
      {"not a boundary after an accented letter", "\u00E9QZ1234", "2+6"},
      {"not a boundary after a space", " QZ1234", ""},
      // '_' is no word character (it is to Vectorscan's own \b).
      {"after an underscore", "code_AB123456", "1+13"},
      {"not a boundary after an underscore", "_QZ1234", ""},
      {"after a digit", "code7AB123456", ""},
  };
  const std::string filler(1 << 20, '.');
  for (const Case& c : cases) {
    for (int where = 0; where < 3; ++where) {
      const std::string text = where == 0   ? c.item + " " + filler
                               : where == 1 ? filler + " " + c.item + " " + filler
                                            : filler + " " + c.item;
      std::vector<PatternMatch> matches;
      std::string error;
      ASSERT_TRUE((*compiled)->Scan(text, &matches, &error)) << error;
      std::string found;
      for (const PatternMatch& m : matches) {
        found += (found.empty() ? "" : " ") + std::to_string(m.id) + "+" + std::to_string(m.length);
      }
      const char* place = where == 0 ? "at the start" : where == 1 ? "inside" : "at the end";
      EXPECT_EQ(found, c.expected) << c.name << ", " << place;
    }
  }
}

}  // namespace
}  // namespace vndlp::match

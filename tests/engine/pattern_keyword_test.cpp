// Keyword matching: case options, whole words, Chinese text, overlaps and literal escaping.
#include <gtest/gtest.h>

#include "engine/match/VectorscanScan.h"
#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Keyword;
using testing::Matches;

// One row of the table: all specs are compiled into one set, and the rendered matches must equal
// the expected string exactly, order included. An empty string means no match.
struct KeywordCase {
  const char* name;
  std::vector<PatternSpec> specs;
  std::string text;
  std::string expected;  // "id@offset+length ..."
};

// Offsets and lengths count UTF-8 bytes, not characters. In "这是机密文件，机密" each character takes three
// bytes, so the keyword is found at 6 and again at 21, with length 6. Likewise "MÜLLER" has length
// 7, as Ü takes two bytes.
TEST(PatternKeyword, TableOfCases) {
  // The whole-word rows fix what counts as a neighbour: ASCII letters, digits and é block a match,
  // an underscore does not, and Chinese characters do not block a Chinese keyword, though a Latin
  // letter does. The é literal is split from "cafe" because the letters c, a, f and e are hex
  // digits and would be read as part of the escape. For "aa" in "aaaaa", the scan resumes after
  // each hit, giving 0 and 2, with the last letter left over.
  const KeywordCase cases[] = {
      {"case-insensitive ASCII", {Keyword("Secret")}, "a SECRET and secret", "0@2+6 0@13+6"},
      {"case-sensitive", {Keyword("Secret", 0, true)}, "SECRET Secret secret", "0@7+6"},
      {"whole word rejects glued letters",
       {Keyword("cat", 0, false, true)},
       "cat concat cats cat.",
       "0@0+3 0@16+3"},
      {"whole word rejects glued digits",
       {Keyword("abc", 0, false, true)},
       "1abc abc2 (abc)",
       "0@11+3"},
      {"whole word: underscore is neither letter nor digit",
       {Keyword("key", 0, false, true)},
       "my_key_1",
       "0@3+3"},
      {"whole word: a non-ASCII letter glues",
       {Keyword("cafe", 0, false, true)},
       "\xC3\xA9"
       "cafe cafe",
       "0@7+4"},
      {"whole word off finds inner text", {Keyword("cat")}, "concat", "0@3+3"},
      {"Chinese keyword, byte offsets", {Keyword("机密")}, "这是机密文件，机密", "0@6+6 0@21+6"},
      {"Chinese keyword, case-sensitive", {Keyword("机密", 0, true)}, "机密", "0@0+6"},
      {"Chinese whole word inside Chinese text",
       {Keyword("机密", 0, false, true)},
       "这是机密文件",
       "0@6+6"},
      {"Chinese whole word glued to a Latin letter",
       {Keyword("机密", 0, false, true)},
       "A机密 机密",
       "0@8+6"},
      {"Unicode case folding", {Keyword("müller")}, "Herr MÜLLER", "0@5+7"},
      {"Unicode keyword case-sensitive", {Keyword("müller", 0, true)}, "MÜLLER müller", "0@8+7"},
      {"one keyword never overlaps itself", {Keyword("aa")}, "aaaaa", "0@0+2 0@2+2"},
      {"overlapping keywords all reported, sorted by offset then id",
       {Keyword("bcd", 2), Keyword("abcd", 3), Keyword("abc", 1)},
       "xabcd",
       "1@1+3 3@1+4 2@2+3"},
      {"two keywords with one id", {Keyword("abc", 5), Keyword("ab", 5)}, "abc", "5@0+2 5@0+3"},
      {"metacharacters are literal", {Keyword("a.b*(c)")}, "axb a.b*(c) a.bbc", "0@4+7"},
      {"backslash and brackets are literal", {Keyword("C:\\[x]")}, "path C:\\[x]", "0@5+6"},
      {"hit at the very start and end",
       {Keyword("end"), Keyword("start", 1)},
       "start...end",
       "1@0+5 0@8+3"},
      {"no hit", {Keyword("absent")}, "nothing to see", ""},
      {"empty text", {Keyword("x")}, "", ""},
  };
  for (const KeywordCase& c : cases) {
    EXPECT_EQ(Matches(c.specs, c.text), c.expected) << c.name;
  }
}

// Some builds of the matching library miss one of several keywords when it follows a long run of
// other bytes (their AVX-512 code); the matcher must find it wherever it lies.
TEST(PatternKeyword, AKeywordAfterARunOfAnyLengthIsFound) {
  std::string error;
  // The second keyword does not occur in the text; it is there so that the set holds several
  // keywords, the condition named above.
  auto compiled = PatternSet::Compile({Keyword("secret", 0), Keyword("burnt", 1)});
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  auto set = *compiled;
  std::string missed;
  // A step of 7 shares no factor with a power of two, so the keyword's start passes through every
  // alignment within a 64-byte block while the run grows to 2996 bytes.
  for (size_t run = 0; run <= 3000; run += 7) {
    const std::string text = std::string(run, 'x') + " a secret plan";
    // The vector must be new for each text, because a scan adds to what is already there and the
    // size check expects exactly one match.
    std::vector<PatternMatch> found;
    ASSERT_TRUE(set->Scan(text, &found, &error)) << error;
    // The keyword starts three bytes after the run, behind " a ". The size is tested first, so an
    // empty result is never indexed. Failing lengths are collected rather than ending the loop, so
    // that one run shows the whole pattern of misses.
    if (found.size() != 1 || found[0].offset != run + 3) missed += " " + std::to_string(run);
  }
  EXPECT_EQ(missed, "") << "runs before a missed keyword; the scan in use: " << BlockScanName();
  EXPECT_TRUE(BlockScanPassesProbes(BlockScan()));
}

// A set without patterns is valid: it compiles, and scanning with it succeeds and leaves the
// output empty instead of reporting an error.
TEST(PatternKeyword, EmptySetCompilesAndNeverMatches) {
  std::string error;
  auto compiled = PatternSet::Compile({});
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  auto set = *compiled;
  std::vector<PatternMatch> out;
  EXPECT_TRUE(set->Scan("anything at all", &out, &error));
  EXPECT_TRUE(out.empty());
}

TEST(PatternKeyword, ScanAppendsToExistingResults) {
  std::string error;
  auto compiled = PatternSet::Compile({Keyword("b", 1)});
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  auto set = *compiled;
  std::vector<PatternMatch> out = {{9, 100, 1}};
  ASSERT_TRUE(set->Scan("ab", &out, &error));
  // The old entry stays first although its offset 100 is larger than the new one's 1, so ordering
  // by offset applies to the matches of one scan and not to the whole vector.
  EXPECT_EQ(testing::Render(out), "9@100+1 1@1+1");
}

// One bad keyword makes the whole compile fail, and the message gives both its zero-based position
// in the list and its id. In the first case the valid "ok" is at position 0, so the empty keyword
// is reported as number 1 with id 7.
TEST(PatternKeyword, BadKeywordsAreNamed) {
  const struct {
    const char* name;
    std::vector<PatternSpec> specs;
    const char* expectedInError;
  } cases[] = {
      {"empty keyword", {Keyword("ok"), Keyword("", 7)}, "keyword 1 (id 7)"},
      {"keyword too long", {Keyword(std::string(70000, 'a'), 3)}, "keyword 0 (id 3)"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto refused = PatternSet::Compile(c.specs);
    EXPECT_FALSE(refused.ok()) << c.name;
    error = refused.status().message();
    EXPECT_NE(error.find(c.expectedInError), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PatternKeyword, ThousandKeywordsInOneSet) {
  std::vector<PatternSpec> specs;
  // The closing x keeps a shorter number from matching inside a longer one: "term1000x" contains
  // "term100", but a 0 follows where term100x needs an x. As the ids stop at 999, that word yields
  // no hit.
  for (uint32_t i = 0; i < 1000; ++i) specs.push_back(Keyword("term" + std::to_string(i) + "x", i));
  std::string text = "start term7x middle term999x and term1000x end";
  EXPECT_EQ(Matches(specs, text), "7@6+6 999@20+8");
}

}  // namespace
}  // namespace vndlp::match

// Regular expressions: counts and exact spans, the leftmost-longest rule, spans far from the start
// and longer than the first look-back, Unicode classes, and errors that name the bad pattern.
#include <gtest/gtest.h>

#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Keyword;
using testing::Matches;
using testing::Regex;

// Runs tables of pattern lists and texts through Matches, which compiles the list, scans the text
// and renders every hit as id@offset+length, so one string comparison covers count, order, ids and
// spans. Offsets and lengths are in bytes, also where a pattern counts characters. Lists that must
// be refused go straight to PatternSet::Compile instead, because Matches turns a compile error
// into a test failure.
struct RegexCase {
  const char* name;
  std::vector<PatternSpec> specs;
  std::string text;
  std::string expected;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(PatternRegex, TableOfCases) {
  // Each expected string can be worked out from the text: the two Chinese hits lie at 2 and 8
  // because "ab" takes two bytes and each pair of three-byte characters takes six. In the last row
  // the hits start at 0, 2 + 10000 and 10002 + 3 + 10000.
  const RegexCase cases[] = {
      {"fixed width counts", {Regex(R"(\d{3})")}, "123456 78 901", "0@0+3 0@3+3 0@10+3"},
      {"leftmost-longest", {Regex(R"(\d+)")}, "a123b45", "0@1+3 0@5+2"},
      {"longest alternative", {Regex("foo|foobar")}, "foobar", "0@0+6"},
      {"case-insensitive by default", {Regex(R"(secret\s+plan)")}, "SECRET   Plan", "0@0+13"},
      {"case-sensitive when asked", {Regex("Secret", 0, true)}, "secret Secret", "0@7+6"},
      {"greedy over repeated ends", {Regex("a.*b")}, "a b b", "0@0+5"},
      {"word boundary is honoured", {Regex(R"(\bcat\w{0,3})")}, "concatenate cat", "0@12+3"},
      {"anchor only at the start", {Regex("^top")}, "top top", "0@0+3"},
      {"Unicode class on Chinese",
       {Regex(R"([\x{4e00}-\x{9fff}]{2})")},
       "ab机密文件",
       "0@2+6 0@8+6"},
      {"dot spans one character, not one byte", {Regex("机.件")}, "机密件", "0@0+9"},
      {"many short matches", {Regex(R"(x\d)")}, "x1x2x3", "0@0+2 0@2+2 0@4+2"},
      {"keyword and regex overlap",
       {Keyword("card", 1), Regex(R"(car\w)", 2)},
       "card",
       "1@0+4 2@0+4"},
      {"regex span far from the start",
       {Regex(R"(id:\s*\d+)")},
       Repeat('y', 9000) + " id:  4711 end",
       "0@9001+9"},
      {"span longer than the first look-back",
       {Regex("BEGIN.*END")},
       Repeat('z', 20000) + "BEGIN" + Repeat('x', 10000) + "END",
       "0@20000+10008"},
      {"hits in separate clusters",
       {Regex(R"(k\d+)")},
       "k1" + Repeat(' ', 10000) + "k22" + Repeat(' ', 10000) + "k333",
       "0@0+2 0@10002+3 0@20005+4"},
  };
  for (const RegexCase& c : cases) {
    EXPECT_EQ(Matches(c.specs, c.text), c.expected) << c.name;
  }
}

TEST(PatternRegex, BadRegexIsNamed) {
  // The number in the message is the position in the whole list, not among the regexes: "a(b" is
  // regex 1 because the keyword before it is 0.
  const struct {
    const char* name;
    std::vector<PatternSpec> specs;
    const char* expectedInError;
  } cases[] = {
      {"unbalanced parenthesis", {Keyword("fine"), Regex("a(b", 9)}, "regex 1 (id 9) \"a(b\""},
      {"matches the empty text", {Regex("x*", 4)}, "regex 0 (id 4) \"x*\""},
      {"invalid UTF-8 in a regex", {Regex("\xFF\xFE", 2)}, "regex 0 (id 2)"},
      {"unsupported construct", {Regex(R"((a)\1)", 5)}, "regex 0 (id 5)"},
      {"unknown data identifier",
       {PatternSpec{PatternKind::kDataIdentifier, "no_such_thing", true, false, 3}},
       "data identifier 0 (id 3) \"no_such_thing\": no such data identifier"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto refused = PatternSet::Compile(c.specs);
    EXPECT_FALSE(refused.ok()) << c.name;
    error = refused.status().message();
    EXPECT_NE(error.find(c.expectedInError), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PatternRegex, InvalidUtf8TextIsScannedWithoutError) {
  // Each stray byte counts as one in the offsets: "abc", two bad bytes and a space put the first
  // hit at 6. Both patterns report it, the lower id first.
  std::string text = "abc\xFF\xC3 secret \x80\x80 secret";
  EXPECT_EQ(Matches({Regex("secret"), Keyword("secret", 1)}, text), "0@6+6 1@6+6 0@16+6 1@16+6");
}

}  // namespace
}  // namespace vndlp::match

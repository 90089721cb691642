// The one parser of JSON texts from outside: nesting bounded, deep input refused, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "support/BoundedJson.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

// Nested(3) gives "[[[]]]": balanced, valid JSON whose depth is exactly the argument.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The depth limit takes precedence over syntax. 300,000 open braces are not valid JSON either, yet
// the answer is kLimitExceeded and not kInvalidArgument. Brackets inside a text do not count, and
// the escaped quote checks that the scan honours backslashes: taken as the end of the text, it
// would let the 1000 braces after it count as nesting.
TEST(BoundedJson, NestingIsMeasuredOutsideTextsAndDeepInputIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    const char* error;  // the start of the error text when it does not parse
    StatusCode code;
  } cases[] = {
      {"flat object", R"({"a":1,"b":[1,2]})", true, "", StatusCode::kOk},
      {"at the limit", Nested(kMaxJsonDepth), true, "", StatusCode::kOk},
      {"one past the limit", Nested(kMaxJsonDepth + 1), false, "nested deeper than 64 levels",
       StatusCode::kLimitExceeded},
      {"300,000 deep", Nested(300000), false, "nested deeper than 64 levels",
       StatusCode::kLimitExceeded},
      {"300,000 open brackets", std::string(300000, '{'), false, "nested deeper than 64 levels",
       StatusCode::kLimitExceeded},
      {"brackets inside a text", "[\"" + std::string(1000, '[') + "\"]", true, "", StatusCode::kOk},
      {"an escaped quote keeps the text open", "[\"\\\"" + std::string(1000, '{') + "\"]", true, "",
       StatusCode::kOk},
      {"not JSON", "{\"json\": \"garbage\"", false, "not JSON: ", StatusCode::kInvalidArgument},
      {"empty", "", false, "not JSON: ", StatusCode::kInvalidArgument},
  };
  for (const auto& c : cases) {
    rapidjson::Document doc;
    Status parsed = ParseBoundedJson(c.text, &doc);
    EXPECT_EQ(parsed.ok(), c.parses) << c.name;
    EXPECT_EQ(parsed.code(), c.code) << c.name;
    const std::string& error = parsed.message();
    if (!c.parses) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What follows "not JSON: " is left unchecked.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
  }
}

TEST(LogDigest, IsTheLengthAndTheFirstTwelveDigitsOfTheSha256) {
  EXPECT_EQ(Sha256OfBuffer("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The 12 digits are the front of the full 64-digit hash checked above, so a log line can be
  // matched to a known text without containing it.
  EXPECT_EQ(LogDigestOf("abc"), "3 bytes, sha256 ba7816bf8f01");
  EXPECT_EQ(LogDigestOf(""), "0 bytes, sha256 e3b0c44298fc");
}

}  // namespace
}  // namespace cg

/*
 * Checks how one JSON record becomes a map of string fields, which texts are refused, and what
 * gets logged. Accepted and refused texts are driven from tables; a refusal returns false, logs
 * one line and still leaves six pre-filled fields present and empty. The channel_id value is
 * derived from channelitem_id through the ranges that ChannelCategory defines, not read from the
 * record. The fixture's log capture is shared by the cases of one test, so a test that counts
 * lines clears it first.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "request/RequestRecord.h"
#include "tests/testutil/log_capture.h"

namespace cg {
namespace {

using testing::LogCapture;

// A field expected in the map; kAbsent: the field must not be in it.
constexpr const char* kAbsent = "<absent>";

// The expected map lists just the fields a case cares about; others in the result go unchecked. An
// empty string means the field is present and empty, which differs from kAbsent.
struct ParseCase {
  const char* name;
  std::string json;
  bool answer;
  std::map<std::string, std::string> expected;
};

class RequestRecordTest : public ::testing::Test {
 protected:
  LogCapture log_;
};

// A member of the wrong type or out of range is skipped without failing the record, so these cases
// all answer true. Only members of the outermost object count: a source_file inside nested arrays
// stays absent.
TEST_F(RequestRecordTest, ReadsFieldsAsTheRecordStates) {
  // Several numbers sit on a limit. 4294967319 is 2^32 + 23, so cutting it to 32 bits would give
  // 23 and category 2; the empty result shows that the range is checked first. 9223372036854775807
  // is 2^63 - 1, whose digits a double could not keep, and 18446744073709551616 is 2^64. The text
  // with a NUL is built with an explicit length of 3, since a plain literal would end at "a".
  const std::vector<ParseCase> cases = {
      {"sub-channel 23 is category 2",
       R"({"channelitem_id": 23})",
       true,
       {{"channelitem_id", "23"}, {"channel_id", "2"}}},
      {"sub-channel 18 is category 0",
       R"({"channelitem_id": 18})",
       true,
       {{"channelitem_id", "18"}, {"channel_id", "0"}}},
      {"negative sub-channel",
       R"({"channelitem_id": -4})",
       true,
       {{"channelitem_id", "-4"}, {"channel_id", "0"}}},
      {"no sub-channel leaves channel_id empty",
       R"({"dest_ip": "10.0.0.1"})",
       true,
       {{"channelitem_id", ""}, {"channel_id", ""}, {"dest_ip", "10.0.0.1"}}},
      {"channel_id member is ignored",
       R"({"channel_id": "9", "channelitem_id": 12})",
       true,
       {{"channel_id", "1"}, {"channelitem_id", "12"}}},
      {"channel_id member alone is ignored", R"({"channel_id": "9"})", true, {{"channel_id", ""}}},
      {"13-digit event time keeps its digits",
       R"({"event_time": 1700000000123})",
       true,
       {{"event_time", "1700000000123"}}},
      {"largest event time",
       R"({"event_time": 9223372036854775807})",
       true,
       {{"event_time", "9223372036854775807"}}},
      {"negative event time", R"({"event_time": -1})", true, {{"event_time", "-1"}}},
      {"UTF-8 texts as they stand",
       R"({"source_file": "D:\\文档\\报告.docx", "dest_file": "报告", "process_name": "WINWORD.EXE",
           "CHANNEL_NAME": "QQ", "printing_machine": "HP \"LaserJet\""})",
       true,
       {{"source_file", "D:\\文档\\报告.docx"},
        {"dest_file", "报告"},
        {"process_name", "WINWORD.EXE"},
        {"CHANNEL_NAME", "QQ"},
        {"printing_machine", "HP \"LaserJet\""}}},
      {"escaped NUL inside a text is kept",
       R"({"dest_url": "a\u0000b"})",
       true,
       {{"dest_url", std::string("a\0b", 3)}}},
      {"members of no list are ignored",
       R"({"user": "x", "source_file": "f"})",
       true,
       {{"user", kAbsent}, {"source_file", "f"}}},
      {"text field not pre-filled stays absent",
       R"({})",
       true,
       {{"dest_port", kAbsent}, {"source_file", kAbsent}, {"process_name", ""}}},
      {"string sub-channel is skipped",
       R"({"channelitem_id": "23"})",
       true,
       {{"channelitem_id", ""}, {"channel_id", ""}}},
      {"sub-channel beyond 32 bits is skipped",
       R"({"channelitem_id": 4294967319})",
       true,
       {{"channelitem_id", ""}, {"channel_id", ""}}},
      {"fractional sub-channel is skipped",
       R"({"channelitem_id": 23.0})",
       true,
       {{"channelitem_id", ""}, {"channel_id", ""}}},
      {"event time beyond 64 bits is skipped",
       R"({"event_time": 18446744073709551616})",
       true,
       {{"event_time", ""}}},
      {"number in a text field is skipped",
       R"({"dest_port": 8080, "dest_ip": null})",
       true,
       {{"dest_port", kAbsent}, {"dest_ip", ""}}},
      {"nesting does not matter",
       R"({"x": [[[[{"source_file": "inner"}]]]], "dest_file": "t"})",
       true,
       {{"source_file", kAbsent}, {"dest_file", "t"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map per case, because fields outside the pre-filled set would survive from the case
    // before and break the kAbsent checks.
    RequestMap map;
    EXPECT_EQ(ParseRequestJson(c.json, &map), c.answer);
    for (const auto& [field, value] : c.expected) {
      auto it = map.find(field);
      if (value == std::string(kAbsent)) {
        EXPECT_EQ(it, map.end()) << field;
      } else {
        // The end iterator must not be dereferenced, so a missing field stops the test here.
        ASSERT_NE(it, map.end()) << field;
        EXPECT_EQ(it->second, value) << field;
      }
    }
  }
  // Skipped members are silent too: none of the cases above may log.
  EXPECT_TRUE(log_.Lines().empty());
}

// Both sides of each range edge are listed: 11 to 17 give "1", 21 to 24 give "2", 31 to 35 give
// "3", and 41 and 42 give "4". The gaps, zero, negatives and the 32-bit extremes give "0".
TEST_F(RequestRecordTest, ChannelCategoryBoundaries) {
  const std::vector<std::pair<int32_t, std::string>> table = {
      {10, "0"}, {11, "1"}, {17, "1"}, {18, "0"}, {20, "0"},        {21, "2"},       {24, "2"},
      {25, "0"}, {30, "0"}, {31, "3"}, {35, "3"}, {36, "0"},        {40, "0"},       {41, "4"},
      {42, "4"}, {43, "0"}, {0, "0"},  {-1, "0"}, {INT32_MAX, "0"}, {INT32_MIN, "0"}};
  for (const auto& [item, category] : table) {
    EXPECT_EQ(ChannelCategory(item), category) << item;
  }
}

struct RefusedCase {
  const char* name;
  std::string json;
  int level;
  const char* line;
};

// Text that is empty once cut at its first NUL is logged at the routine level; the other refusals
// use the failure level.
TEST_F(RequestRecordTest, RefusesBadTextWithItsLogLine) {
  // Strings with a NUL carry their length, or the constructor would stop at it. The 16-byte one is
  // cut to {"dest_ip": and so is incomplete JSON. The too-large text is well formed and 17 bytes
  // over the limit, so size is its one ground for refusal.
  const std::vector<RefusedCase> cases = {
      {"empty text", "", kLogRoutine, "Json is null."},
      {"NUL first", std::string("\0{}", 3), kLogRoutine, "Json is null."},
      {"brace alone", "{", kLogFailure, "Json format error."},
      {"unterminated string", R"({"source_file": "abc)", kLogFailure, "Json format error."},
      {"trailing text", R"({"dest_ip": "1"} x)", kLogFailure, "Json format error."},
      {"two documents", R"({} {})", kLogFailure, "Json format error."},
      {"comment", R"({/* c */ "dest_ip": "1"})", kLogFailure, "Json format error."},
      {"NUL inside cuts the text", std::string("{\"dest_ip\":\0\"1\"}", 16), kLogFailure,
       "Json format error."},
      {"array", R"([{"channelitem_id": 23}])", kLogFailure, "Json is not an object."},
      {"bare number", "23", kLogFailure, "Json is not an object."},
      {"too large", "{\"dest_file\": \"" + std::string(kMaxRequestJsonBytes, 'a') + "\"}",
       kLogFailure, "Json is too large."},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must log exactly one line, so the lines of the case before have to go.
    log_.Clear();
    // Starts with two stale pre-filled fields and one other field, to show that a refused text
    // still resets the first kind and leaves the second.
    RequestMap map = {{"channel_id", "3"}, {"event_time", "5"}, {"source_file", "kept"}};
    EXPECT_FALSE(ParseRequestJson(c.json, &map));
    // The pre-filled fields are empty; other entries of the map stay.
    for (const char* field : {"channel_id", "channelitem_id", "process_name", "dest_ip",
                              "event_time", "CHANNEL_NAME"}) {
      // The count must come before the indexing below, because operator[] would insert a missing
      // field as an empty string and hide its absence.
      ASSERT_TRUE(map.count(field)) << field;
      EXPECT_EQ(map[field], "") << field;
    }
    EXPECT_EQ(map["source_file"], "kept");
    // Six pre-filled fields plus source_file make seven; nothing else may have been added.
    EXPECT_EQ(map.size(), 7u);
    auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, c.level);
    EXPECT_EQ(lines[0].second, c.line);
  }
}

TEST_F(RequestRecordTest, ReadsTheBufferByItsLengthOnly) {
  // The buffer holds exactly the JSON, with no terminator after it; the sanitizer build catches
  // any read past its end.
  const std::string json = R"({"channelitem_id": 41, "source_file": "C:\\a.txt"})";
  // A std::string has a terminator after its data, so the bytes are copied to a vector that ends
  // with the closing brace.
  std::vector<uint8_t> buffer(json.begin(), json.end());
  RequestMap map;
  ASSERT_TRUE(ParseRequestJson(buffer.data(), static_cast<uint32_t>(buffer.size()), &map));
  EXPECT_EQ(map["channel_id"], "4");
  EXPECT_EQ(map["source_file"], "C:\\a.txt");

  // Bytes beyond the length are not part of the text.
  const std::string longer = json + "garbage";
  // If "garbage" were read, the record would be refused as trailing text.
  ASSERT_TRUE(ParseRequestJson(reinterpret_cast<const uint8_t*>(longer.data()),
                               static_cast<uint32_t>(json.size()), &map));
  // A terminator inside ends the text: what follows it is not read.
  const std::string withNul = std::string(R"({"dest_ip": "1.2.3.4"})") + '\0' + "{broken";
  // The part after the NUL is broken JSON on purpose: reading it would fail the parse.
  ASSERT_TRUE(ParseRequestJson(withNul, &map));
  EXPECT_EQ(map["dest_ip"], "1.2.3.4");

  // A missing buffer is the empty text, whatever the length says.
  log_.Clear();
  EXPECT_FALSE(ParseRequestJson(nullptr, 100, &map));
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0].second, "Json is null.");
}

TEST_F(RequestRecordTest, AcceptsTheLargestTextAndDeepNesting) {
  // Exactly at the limit: accepted.
  std::string json = R"({"dest_file": "t"})";
  // Spaces after the closing brace are legal JSON, so they bring the length to the limit without
  // changing the record. The subtraction is unsigned and needs a limit no smaller than the 18
  // bytes already there.
  json += std::string(kMaxRequestJsonBytes - json.size(), ' ');
  RequestMap map;
  EXPECT_TRUE(ParseRequestJson(json, &map));
  EXPECT_EQ(map["dest_file"], "t");

  // Nesting a hundred thousand levels deep neither overflows the stack nor fails the record.
  const size_t depth = 100000;
  std::string deep =
      R"({"source_file": "s", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(ParseRequestJson(deep, &map));
  EXPECT_EQ(map["source_file"], "s");
}

// Parses twice into one map. The second record names none of the six pre-filled fields, so their
// old values must be cleared, while dest_file from the first record remains. A caller that reuses
// a map has to expect such leftovers.
TEST_F(RequestRecordTest, PrefilledFieldsAreResetOnEveryParse) {
  RequestMap map;
  ASSERT_TRUE(ParseRequestJson(
      R"({"channelitem_id": 33, "event_time": 7, "process_name": "a", "dest_ip": "b",
          "CHANNEL_NAME": "WEIXIN", "dest_file": "d"})",
      &map));
  EXPECT_EQ(map["channel_id"], "3");
  ASSERT_TRUE(ParseRequestJson(R"({"from_email": "x@example.com"})", &map));
  for (const char* field :
       {"channel_id", "channelitem_id", "process_name", "dest_ip", "event_time", "CHANNEL_NAME"}) {
    EXPECT_EQ(map[field], "") << field;
  }
  // A field outside the pre-filled set keeps what an earlier parse stored.
  EXPECT_EQ(map["dest_file"], "d");
  EXPECT_EQ(map["from_email"], "x@example.com");
}

}  // namespace
}  // namespace cg

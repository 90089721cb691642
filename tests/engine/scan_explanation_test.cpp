// Explained scans: the explanation names the detector, the validator's verdict, the confidence and
// the supporting keyword that raised it, where the match is (file or archive member, byte offset)
// and the value masked; near misses (a failed check digit, a keyword inside a longer word, one
// confidence level short, too few matches) are told; an output that does not explain says nothing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::Policy;
using enginetest::ScanObjects;
using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnData;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

// The two card rules share a detector and differ in the confidence they ask for, so a bare card
// number hits r_card but is a near miss for r_card_sure. r_codes needs three matches, which leaves
// room for a "too few" case. Only t_people is tied to a channel, and t_project hits through either
// of its two rules.
const std::string kPolicy = Policy(
    R"({"name": "r_card", "type": "data_identifier", "identifiers": ["credit_card"]},
       {"name": "r_card_sure", "type": "data_identifier", "identifiers": ["credit_card"], "confidence": "high"},
       {"name": "r_resident_id", "type": "data_identifier", "identifiers": ["cn_resident_id"]},
       {"name": "r_orchid", "type": "keyword", "keywords": ["PROJECT-ORCHID"], "whole_word": true},
       {"name": "r_codes", "type": "regex", "patterns": ["PRJ-\\d{4}"], "min_count": 3})",
    R"({"name": "t_cards", "severity": 4, "condition": "r_card"},
       {"name": "t_sure", "severity": 5, "condition": "r_card_sure"},
       {"name": "t_people", "severity": 3, "channels": ["PRINT"], "condition": "r_resident_id"},
       {"name": "t_project", "severity": 2, "condition": "r_orchid | r_codes"})");

// Does not report a parse error itself: with empty or broken text the result is no JSON object,
// which is why the tests check IsObject before they look up members.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return doc;
}

// The first match of `rule` in the explanation's objects, or null.
const rapidjson::Value* FindMatch(const rapidjson::Document& doc, const std::string& rule) {
  // The lookups by key expect "objects", "targets" and "rules" to be present. The pointer returned
  // refers into `doc` and is good only as long as the document lives.
  for (const auto& object : doc["objects"].GetArray()) {
    for (const auto& target : object["targets"].GetArray()) {
      for (const auto& r : target["rules"].GetArray()) {
        // A rule may be listed with no matches, under a target that missed for instance; it is
        // passed over and the search goes on.
        if (r["name"].GetString() == rule && !r["matches"].Empty()) return &r["matches"][0];
      }
    }
  }
  return nullptr;
}

// Works like FindMatch on the near-miss list, which hangs directly on the object and not on a
// target. The result again points into `doc`.
const rapidjson::Value* FindNearMiss(const rapidjson::Document& doc, const std::string& rule) {
  for (const auto& object : doc["objects"].GetArray()) {
    for (const auto& miss : object["near_misses"].GetArray()) {
      if (miss["rule"].GetString() == rule) return &miss;
    }
  }
  return nullptr;
}

// A member that is missing, or is not a string, reads as "". The case tables use this to say "no
// validator" or "no keyword", so absent and empty are not told apart.
std::string Member(const rapidjson::Value& v, const char* key) {
  return v.HasMember(key) && v[key].IsString() ? v[key].GetString() : "";
}

class ScanExplanationTest : public ::testing::Test {
 protected:
  // Scans `text` as printed text and answers the explanation.
  std::string ExplainText(const std::string& text) {
    // t_people accepts only PRINT, so without this channel the resident id cases would find no
    // hit.
    CVnChannelProperty channel;
    channel.SetChannelName("PRINT");
    CVnData data(vndlp::common::kKindTextContent, 2);
    data.SetData(text.data(), static_cast<uint32_t>(text.size()));
    data.SetEncoding("utf-8");
    CVnOutput output(m_engine.GetPolicyBuilder());
    // Has to be set before the scan, since the explanation is made while scanning.
    output.SetExplain(true);
    // ASSERT cannot be used in a function that returns a value, so a failed scan is noted here and
    // the callers then check the parsed text.
    EXPECT_EQ(ScanObjects(m_engine, {&channel, &data}, output), 0);
    return output.GetExplanation();
  }
  // GoogleTest makes a new fixture for each test, so the engine is shared by the cases of one test
  // but not between tests.
  CVnDLP m_engine{kPolicy, "", false};
};

// Values are masked by length. A 16-digit card keeps four characters at each end around eight
// stars, an 18-character id the same around ten, and the shorter PRJ-1234 keeps two and two around
// four. A keyword is shown in full, as it stands in the policy anyway.
TEST_F(ScanExplanationTest, MatchesNameDetectorVerdictConfidenceKeywordOffsetAndMaskedValue) {
  struct Case {
    const char* name;
    std::string text;
    const char* rule;
    const char* item;
    uint64_t offset;
    const char* value;
    const char* validator;   // "" for no validator
    const char* confidence;  // "" for none
    const char* keyword;     // "" for none
  };
  // Offsets are bytes: the three Chinese characters take nine and the space one, so the id starts
  // at 10. That case still expects no keyword, because the id is already high on its own and
  // nothing had to raise it. The card is only medium alone, so "card" is named as what brought it
  // to high.
  const std::vector<Case> cases = {
      {"card alone, medium", "pay 4111111111111111 now", "r_card", "credit_card", 4,
       "4111********1111", "Luhn check digit", "medium", ""},
      {"card raised by its keyword", "card: 4111111111111111", "r_card_sure", "credit_card", 6,
       "4111********1111", "Luhn check digit", "high", "card"},
      {"resident id, high on its own", "ID 11010519491231002X.", "r_resident_id", "cn_resident_id",
       3, "1101**********002X", "region, birth date and MOD 11-2 check digit", "high", ""},
      {"resident id with its keyword", "\xE8\xBA\xAB\xE4\xBB\xBD\xE8\xAF\x81 11010519491231002X",
       "r_resident_id", "cn_resident_id", 10, "1101**********002X",
       "region, birth date and MOD 11-2 check digit", "high", ""},
      {"keyword written as found", "see (PROJECT-ORCHID) plans", "r_orchid", "PROJECT-ORCHID", 5,
       "PROJECT-ORCHID", "", "", ""},
      {"expression masked", "PRJ-1234 PRJ-2345 PRJ-3456", "r_codes", "PRJ-\\d{4}", 0, "PR****34",
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rapidjson::Document doc = Parse(ExplainText(c.text));
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value* match = FindMatch(doc, c.rule);
    // Ends the whole test, not just this case, because the lines below read through the pointer.
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(Member(*match, "item"), c.item);
    EXPECT_EQ((*match)["offset"].GetUint64(), c.offset);
    EXPECT_EQ(Member(*match, "value"), c.value);
    EXPECT_EQ(Member(*match, "validator"), c.validator);
    // A verdict goes with a validator: where none is named, as for keywords and expressions, the
    // verdict must be missing too.
    EXPECT_EQ(Member(*match, "verdict"), *c.validator != '\0' ? "valid" : "");
    EXPECT_EQ(Member(*match, "confidence"), c.confidence);
    EXPECT_EQ(Member(*match, "keyword"), c.keyword);
  }
}

// One text that hits three of the four targets. The word "card" before the number raises it to
// high, so t_sure hits as well as t_cards, and the object's severity is 5, the highest of 4, 5 and
// 3.
TEST_F(ScanExplanationTest, TargetsTellSeverityChannelAndCondition) {
  const rapidjson::Document doc =
      Parse(ExplainText("ID 11010519491231002X and card 4111111111111111"));
  // One object only: the channel takes part in the scan but is not listed as something scanned.
  ASSERT_EQ(doc["objects"].Size(), 1u);
  const auto& object = doc["objects"][0];
  EXPECT_TRUE(object["hit"].GetBool());
  EXPECT_EQ(object["severity"].GetInt(), 5);
  std::vector<std::string> hits;
  for (const auto& target : object["targets"].GetArray()) {
    // Targets that missed are listed as well, here t_project, and must be left out of the names
    // collected.
    if (!target["hit"].GetBool()) continue;
    hits.push_back(target["name"].GetString());
    if (hits.back() == "t_people") {
      EXPECT_EQ(Member(target, "channel"), "accepted");
      EXPECT_EQ(Member(target, "condition"), "r_resident_id");
      EXPECT_EQ(target["severity"].GetInt(), 3);
    } else {
      EXPECT_EQ(Member(target, "channel"), "any channel");
    }
  }
  // A vector, not a set, so the order is checked too: targets appear as they stand in the policy.
  EXPECT_EQ(hits, (std::vector<std::string>{"t_cards", "t_sure", "t_people"}));
  EXPECT_EQ(Member(doc, "channel"), "PRINT");
}

TEST_F(ScanExplanationTest, NearMissesAreTold) {
  struct Case {
    const char* name;
    std::string text;
    const char* rule;
    const char* value;
    const char* reasonPart;
  };
  // Each text falls short by one thing. The ORCHIDS case adds a letter to the keyword, which
  // whole_word refuses, yet the value shown is the keyword alone. The bare card passes its check
  // digit but is medium where r_card_sure asks for high. Two codes against a minimum of three
  // concern the rule as a whole, so no single value is given.
  const std::vector<Case> cases = {
      {"card with a bad check digit", "pay 4111111111111112 now", "r_card", "4111********1112",
       "Luhn check digit"},
      {"resident id with a bad check character", "ID 110105194912310021", "r_resident_id",
       "1101**********0021", "MOD 11-2 check digit"},
      {"keyword inside a longer word", "the PROJECT-ORCHIDS file", "r_orchid", "PROJECT-ORCHID",
       "whole words"},
      {"one confidence level short", "pay 4111111111111111 now", "r_card_sure", "4111********1111",
       "one level short"},
      {"too few matches", "PRJ-1234 and PRJ-2345", "r_codes", "",
       "found 2 times; the rule needs 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = ExplainText(c.text);
    const rapidjson::Document doc = Parse(text);
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value* miss = FindNearMiss(doc, c.rule);
    // Prints the whole explanation on failure, since a missing entry alone would not show what was
    // reported instead.
    ASSERT_NE(miss, nullptr) << text;
    EXPECT_EQ(Member(*miss, "value"), c.value);
    // Only a telling part of the reason is looked for, so the sentence around it may be reworded
    // without breaking the test.
    EXPECT_NE(Member(*miss, "reason").find(c.reasonPart), std::string::npos)
        << Member(*miss, "reason");
  }
}

// The scan gets no channel, which t_cards accepts since it names none.
TEST_F(ScanExplanationTest, ArchiveMembersAreNamedByTheirPath) {
  cg::testing::ArchiveFolder files;
  files.Member("clean.txt", "nothing here\n");
  files.Member("cards.txt", "line one\ncard 4111111111111111\n");
  const std::string zip = files.Archive("box.zip", {"clean.txt", "cards.txt"});
  CVnRootFile file;
  file.SetSourceKind(1);
  // No data is set this time, so the content is read from the archive at this path.
  file.SetPath(zip);
  CVnOutput output(m_engine.GetPolicyBuilder());
  output.SetExplain(true);
  ASSERT_EQ(ScanObjects(m_engine, {&file}, output), 0);
  const rapidjson::Document doc = Parse(output.GetExplanation());
  ASSERT_TRUE(doc.IsObject()) << output.GetExplanation();
  // Just the member with a finding is listed; clean.txt was scanned too but leaves no entry.
  ASSERT_EQ(doc["objects"].Size(), 1u) << output.GetExplanation();
  const auto& object = doc["objects"][0];
  EXPECT_EQ(Member(object, "path"), zip + "/cards.txt");
  EXPECT_EQ(Member(object, "object"), "file");
  const rapidjson::Value* match = FindMatch(doc, "r_card");
  ASSERT_NE(match, nullptr);
  // Counted inside the member, not the archive: "line one" with its line break is 9 bytes and
  // "card " another 5, which makes 14.
  EXPECT_EQ((*match)["offset"].GetUint64(), 14u);
  // The two members at least; whether the archive counts as well is left open.
  EXPECT_GE(doc["objects_decided"].GetUint(), 2u);
}

TEST_F(ScanExplanationTest, WhatCouldNotBeReadIsListed) {
  cg::testing::ArchiveFolder files;
  files.Member("secret.txt", "card 4111111111111111\n");
  // For 7-Zip, -p sets the password, here "pw", and -mhe=on encrypts the headers too, so that not
  // even the member names can be read without it.
  const std::string locked = files.Archive("locked.7z", {"secret.txt"}, {"-ppw", "-mhe=on"});
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(locked);
  CVnOutput output(m_engine.GetPolicyBuilder());
  output.SetExplain(true);
  ASSERT_EQ(ScanObjects(m_engine, {&file}, output), 0);
  const rapidjson::Document doc = Parse(output.GetExplanation());
  ASSERT_TRUE(doc.IsObject());
  // Guards the index 0 used below, and makes sure the comparison of sizes is not between two empty
  // lists.
  ASSERT_FALSE(output.GetScanNotes().empty());
  ASSERT_EQ(doc["unread"].Size(), output.GetScanNotes().size());
  EXPECT_EQ(std::string(doc["unread"][0].GetString()), output.GetScanNotes()[0]);
  // A member list no password opened leaves the scan incomplete, and the explanation says why.
  ASSERT_TRUE(output.IsScanIncomplete());
  EXPECT_TRUE(doc["incomplete"].GetBool());
  ASSERT_EQ(doc["incomplete_reasons"].Size(), output.GetIncompleteReasons().size());
  EXPECT_EQ(std::string(doc["incomplete_reasons"][0].GetString()),
            output.GetIncompleteReasons()[0]);
}

// Uses one output for two scans, first without explaining and then with it, to show that the
// switch acts on the next scan.
TEST_F(ScanExplanationTest, AnOutputThatDoesNotExplainSaysNothing) {
  CVnChannelProperty channel;
  channel.SetChannelName("PRINT");
  const std::string text = "card 4111111111111111";
  CVnData data(vndlp::common::kKindTextContent, 2);
  data.SetData(text.data(), static_cast<uint32_t>(text.size()));
  data.SetEncoding("utf-8");
  CVnOutput output(m_engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(m_engine, {&channel, &data}, output), 0);
  EXPECT_TRUE(output.GetExplanation().empty());
  // Asked later, the next scan explains, and a scan without findings lists nothing.
  output.SetExplain(true);
  const std::string clean = "nothing to see";
  // The same data object is pointed at new text. As the output is reused as well, the empty object
  // list below also shows that the card of the first scan is not carried over.
  data.SetData(clean.data(), static_cast<uint32_t>(clean.size()));
  ASSERT_EQ(ScanObjects(m_engine, {&channel, &data}, output), 0);
  const rapidjson::Document doc = Parse(output.GetExplanation());
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc["objects"].Size(), 0u);
  // The text was decided although nothing was found, and the channel is not counted, which leaves
  // exactly one.
  EXPECT_EQ(doc["objects_decided"].GetUint(), 1u);
  EXPECT_FALSE(doc["incomplete"].GetBool());
}

}  // namespace

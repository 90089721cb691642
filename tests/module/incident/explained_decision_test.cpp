// The decision added to a kept explanation: the engine's members stay, texts that are not an
// explanation object are kept as they came.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "incident/ExplainedDecision.h"

namespace cg {
namespace {

// Only the block has iChosen set, which the second test expects back as "applied" true for it and
// false for the warning. The order of the list is also the order of the "actions" array.
std::list<_DlpActionItem> BlockAndWarn() {
  _DlpActionItem block;
  block.iActionType = kActionBlock;
  block.iChosen = 1;
  block.strRuleName = "Payment data";
  _DlpActionItem warn;
  warn.iActionType = kActionAuditAndWarn;
  warn.strRuleName = "Drafts";
  return {block, warn};
}

TEST(ExplainedDecision, TextsThatAreNoExplanationObjectStayAsTheyCame) {
  struct Case {
    const char* name;
    std::string explanation;
  };
  // Four ways not to be an explanation object: empty, cut off, valid JSON of another type, and
  // brackets nested 200 deep. Each must come back byte for byte, with no decision added.
  const Case cases[] = {
      {"not explained", ""},
      {"not JSON", "{\"objects\": ["},
      {"an array", "[1, 2]"},
      {"nested past the bound", std::string(200, '[') + std::string(200, ']')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExplanationWithDecision(c.explanation, BlockAndWarn()), c.explanation) << c.name;
  }
}

TEST(ExplainedDecision, TheDecisionStandsBesideTheEngineMembers) {
  // The input already has a "decision" member holding a string. It must be replaced, not joined by
  // a second one: rapidjson looks up the first member of a name, so a leftover "stale" would fail
  // the IsObject check below.
  const std::string kept = ExplanationWithDecision(
      R"({"policy": "p", "objects": [{"path": "a.txt"}], "decision": "stale"})", BlockAndWarn());
  rapidjson::Document doc;
  doc.Parse(kept.c_str());
  ASSERT_TRUE(doc.IsObject()) << kept;
  EXPECT_STREQ(doc["policy"].GetString(), "p");
  EXPECT_STREQ(doc["objects"][0]["path"].GetString(), "a.txt");
  ASSERT_TRUE(doc["decision"].IsObject()) << kept;
  EXPECT_STREQ(doc["decision"]["verdict"].GetString(), "block");
  EXPECT_STREQ(doc["decision"]["reason"].GetString(), "block beats warn");
  const auto& actions = doc["decision"]["actions"];
  ASSERT_EQ(actions.Size(), 2u) << kept;
  EXPECT_STREQ(actions[0]["rule"].GetString(), "Payment data");
  EXPECT_STREQ(actions[0]["name"].GetString(), "block");
  EXPECT_TRUE(actions[0]["applied"].GetBool());
  EXPECT_STREQ(actions[1]["rule"].GetString(), "Drafts");
  EXPECT_EQ(actions[1]["type"].GetInt(), kActionAuditAndWarn);
  EXPECT_STREQ(actions[1]["name"].GetString(), "audit and warn");
  // The warning is still listed although the block won, so a reader can see which rules asked for
  // something and lost.
  EXPECT_FALSE(actions[1]["applied"].GetBool());
}

}  // namespace
}  // namespace cg

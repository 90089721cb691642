/*
 * Feeds JSON texts to ParsePolicyEnvelope and checks what arrives in the name map, the rule
 * actions and the two policy texts. Strictness comes in levels: a text that is no JSON object or
 * lacks a required member is refused and fills nothing, a member of the wrong type leaves only its
 * own part empty, and a bad list entry is skipped or gets default values.
 */
#include <gtest/gtest.h>

#include "policy/PolicyEnvelope.h"

namespace cg {
namespace {

TEST(PolicyEnvelope, FillsTheTablesAndTexts) {
  const std::string text = R"({
    "namemap": [
      {"key": "v1", "value": {"name": "Card numbers", "type": "rule"}},
      {"key": "v1", "value": {"name": "Duplicate", "type": "rule"}},
      {"key": 7, "value": {"name": "x", "type": "y"}},
      {"key": "v2", "value": {"name": "No type"}},
      {"key": "v3", "value": {"name": "Secret", "type": "keyword"}}
    ],
    "act": [
      {"strrulename": "Card numbers", "actionlist": [
        {"iaciontype": 3, "strcontext": "blocked: \u5361\u53f7"},
        {"iaciontype": "six", "strcontext": 5},
        {"strcontext": "no type: skipped"}]},
      {"strrulename": "Empty", "actionlist": []},
      {"strrulename": "Not a list", "actionlist": {}},
      {"actionlist": []}
    ],
    "json": "CONTENT",
    "jsonidentity": "IDENTITY"
  })";
  PolicyEnvelope env;
  ASSERT_TRUE(ParsePolicyEnvelope(text, &env));
  // Five entries leave two: the second v1 is a duplicate, 7 is not a string key, and v2 has no
  // type.
  ASSERT_EQ(env.nameMap.size(), 2u);
  EXPECT_EQ(env.nameMap["v1"].strName, "Card numbers");  // the first mapping of a key wins
  EXPECT_EQ(env.nameMap["v1"].strType, "rule");
  EXPECT_EQ(env.nameMap["v3"].strName, "Secret");

  // Four entries leave three: only the one without strrulename is dropped. An actionlist that is
  // not a list still keeps its rule, with no actions.
  ASSERT_EQ(env.ruleActions.size(), 3u);
  auto rule = env.ruleActions.begin();
  EXPECT_EQ(rule->strRuleName, "Card numbers");
  // An item needs iaciontype to be kept, but a value of the wrong type is enough: "six" stays and
  // becomes 0 below.
  ASSERT_EQ(rule->actions.size(), 2u);
  const _DlpActionItem& block = rule->actions.front();
  // iChosen and the four texts have no counterpart in this JSON, so they show their starting
  // values.
  EXPECT_EQ(block.iChosen, 0);
  EXPECT_EQ(block.iActionType, 3);
  EXPECT_EQ(block.strContext, "blocked: \xE5\x8D\xA1\xE5\x8F\xB7");
  EXPECT_TRUE(block.strText1.empty() && block.strText2.empty() && block.strText3.empty() &&
              block.strText4.empty());
  EXPECT_EQ(rule->actions.back().iActionType, 0);   // not an integer
  EXPECT_EQ(rule->actions.back().strContext, "");   // not a string
  ++rule;
  EXPECT_EQ(rule->strRuleName, "Empty");
  EXPECT_TRUE(rule->actions.empty());
  ++rule;
  EXPECT_EQ(rule->strRuleName, "Not a list");
  EXPECT_TRUE(rule->actions.empty());

  EXPECT_EQ(env.contentPolicy, "CONTENT");
  EXPECT_EQ(env.identityPolicy, "IDENTITY");
}

TEST(PolicyEnvelope, BadEnvelopesFillNothing) {
  struct Case {
    const char* name;
    // A std::string keeps its length across the NUL in the last case. The text after the NUL
    // supplies the remaining members, so the NUL alone is the reason for refusing it.
    std::string text;
  } cases[] = {
      {"not JSON", "policy please"},
      {"not an object", "[1,2]"},
      {"no jsonidentity",
       R"({"namemap":[{"key":"a","value":{"name":"n","type":"t"}}],"act":[],"json":"x"})"},
      {"no act", R"({"namemap":[],"json":"x","jsonidentity":"y"})"},
      {"cut by a NUL", std::string(R"({"namemap":[],)") + '\0' +
                           R"("act":[],"json":"x","jsonidentity":"y"})"},
  };
  for (const auto& c : cases) {
    PolicyEnvelope env;
    EXPECT_FALSE(ParsePolicyEnvelope(c.text, &env)) << c.name;
    // The case without jsonidentity holds a good namemap entry, so a refused text must not leave
    // behind the parts that were read well.
    EXPECT_TRUE(env.nameMap.empty() && env.ruleActions.empty() && env.contentPolicy.empty() &&
                env.identityPolicy.empty())
        << c.name;
  }
}

TEST(PolicyEnvelope, WrongMemberTypesLeaveTheirPartEmpty) {
  PolicyEnvelope env;
  ASSERT_TRUE(ParsePolicyEnvelope(
      R"({"namemap":[{"key":"a","value":{"name":"n","type":"t"}}],"act":{"strrulename":"r"},
          "json":42,"jsonidentity":"id"})",
      &env));
  EXPECT_EQ(env.nameMap.size(), 1u);
  EXPECT_TRUE(env.ruleActions.empty());
  EXPECT_EQ(env.contentPolicy, "");
  EXPECT_EQ(env.identityPolicy, "id");
}

}  // namespace
}  // namespace cg

/*
 * Hands JSON texts to ParsePolicyEnvelope and checks the outcome: an envelope with its name table,
 * rule actions and two policy texts, or kInvalidArgument with a message that says why. Unusable
 * entries inside the two arrays are dropped or filled with defaults, and the rest still loads. A
 * missing or wrongly typed member at the top level refuses the whole text instead. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include "policystate/PolicyEnvelope.h"

namespace cg {
namespace {

// Good and bad entries are mixed in one envelope, to show that a bad one does not cost its
// neighbours.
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
  Result<PolicyEnvelope> parsed = ParsePolicyEnvelope(text);
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  PolicyEnvelope& env = *parsed;
  // Two of five entries remain: the second v1 comes too late, the key 7 is not a text, and v2 has
  // no type. Asserted first because operator[] below would quietly insert a missing key.
  ASSERT_EQ(env.nameMap.size(), 2u);
  EXPECT_EQ(env.nameMap["v1"].strName, "Card numbers");  // the first mapping of a key wins
  EXPECT_EQ(env.nameMap["v1"].strType, "rule");
  EXPECT_EQ(env.nameMap["v3"].strName, "Secret");

  // Three of four rules remain, in the order of the text. The one without a name is dropped, while
  // the one whose action list is an object stays with no actions.
  ASSERT_EQ(env.ruleActions.size(), 3u);
  auto rule = env.ruleActions.begin();
  EXPECT_EQ(rule->strRuleName, "Card numbers");
  // The action without iaciontype is dropped. The second has one of the wrong type and is kept,
  // with 0 in its place.
  ASSERT_EQ(rule->actions.size(), 2u);
  const _DlpActionItem& block = rule->actions.front();
  EXPECT_EQ(block.iChosen, 0);
  EXPECT_EQ(block.iActionType, 3);
  EXPECT_EQ(block.strContext, "blocked: \xE5\x8D\xA1\xE5\x8F\xB7");
  EXPECT_TRUE(block.strText1.empty() && block.strText2.empty() && block.strText3.empty() &&
              block.strText4.empty());
  EXPECT_EQ(rule->actions.back().iActionType, 0);  // not an integer
  EXPECT_EQ(rule->actions.back().strContext, "");  // not a string
  ++rule;
  EXPECT_EQ(rule->strRuleName, "Empty");
  EXPECT_TRUE(rule->actions.empty());
  ++rule;
  EXPECT_EQ(rule->strRuleName, "Not a list");
  EXPECT_TRUE(rule->actions.empty());

  EXPECT_EQ(env.contentPolicy, "CONTENT");
  EXPECT_EQ(env.identityPolicy, "IDENTITY");
}

TEST(PolicyEnvelope, BadEnvelopesFillNothingAndSayWhy) {
  struct Case {
    const char* name;
    // A std::string and not a C string, since one case has a zero byte in the middle and must
    // reach the parser whole.
    std::string text;
    const char* error;
  } cases[] = {
      {"not JSON", "policy please", "the envelope is not JSON"},
      {"unterminated", R"({"json": "garbage")", "the envelope is not JSON"},
      {"only spaces", std::string(100000, ' '), "the envelope is not JSON"},
      {"not an object", "[1,2]", "the envelope is not a JSON object"},
      {"no jsonidentity",
       R"({"namemap":[{"key":"a","value":{"name":"n","type":"t"}}],"act":[],"json":"x"})",
       "the envelope lacks \"jsonidentity\""},
      {"no act", R"({"namemap":[],"json":"x","jsonidentity":"y"})", "the envelope lacks \"act\""},
      {"cut by a NUL",
       std::string(R"({"namemap":[],)") + '\0' + R"("act":[],"json":"x","jsonidentity":"y"})",
       "the envelope is not JSON"},
      {"act an object", R"({"namemap":[],"act":{"strrulename":"r"},"json":"x","jsonidentity":"y"})",
       "the envelope has an \"act\" that is not an array"},
      {"namemap a text", R"({"namemap":"m","act":[],"json":"x","jsonidentity":"y"})",
       "the envelope has a \"namemap\" that is not an array"},
      {"json a number", R"({"namemap":[],"act":[],"json":42,"jsonidentity":"y"})",
       "the envelope has a \"json\" that is not a text"},
      {"jsonidentity null", R"({"namemap":[],"act":[],"json":"x","jsonidentity":null})",
       "the envelope has a \"jsonidentity\" that is not a text"},
      {"nested 300,000 deep",
       R"({"namemap":)" + std::string(300000, '[') + std::string(300000, ']') +
           R"(,"act":[],"json":"x","jsonidentity":"y"})",
       "the envelope is nested deeper than 64 levels"},
  };
  // The text nested 300,000 deep has to come back as an ordinary error at the limit of 64 levels,
  // where parsing it by recursion could exhaust the stack.
  for (const auto& c : cases) {
    Result<PolicyEnvelope> env = ParsePolicyEnvelope(c.text);
    EXPECT_FALSE(env.ok()) << c.name;
    EXPECT_EQ(env.status().code(), StatusCode::kInvalidArgument) << c.name;
    const std::string& error = env.status().message();
    // Compares only the beginning of the message, so the parser may add details after it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
  }
}

TEST(PolicyEnvelope, BracketsInsideTextsAreNotNesting) {
  // Counted as nesting, either run of 1000 would be far beyond 64 levels. The braces come after an
  // escaped quote, so they would be counted if that quote were taken for the end of the text.
  const std::string opens(1000, '['), braces(1000, '{');
  // An escaped quote does not end the text.
  Result<PolicyEnvelope> env = ParsePolicyEnvelope(R"({"namemap":[],"act":[],"json":")" + opens +
                                                   "\\\"" + braces + R"(","jsonidentity":""})");
  ASSERT_TRUE(env.ok()) << env.status().ToString();
  EXPECT_EQ(env->contentPolicy, opens + "\"" + braces);
}

}  // namespace
}  // namespace cg

/*
 * Scans short texts with a real policy engine and checks how IsHit and CollectActions turn the
 * output into a list of actions and a block flag. The fixture parses one envelope and builds the
 * engine from its content policy; a test then joins the output of Scan to the envelope's rule
 * actions in a _ScanResultPair. CollectActions goes from a rule's key through the name map to its
 * name, and from there to its actions, so both tables have to agree with the policy.
 */
#include <gtest/gtest.h>

#include "policy/PolicyEnvelope.h"
#include "policy/PolicyStore.h"
#include "policy/ScanResultInspection.h"
#include "tests/policy/PolicyFixtures.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::wrapper::CVnInput;
using vndlp::wrapper::CVnOutput;

// First half of the lookup: r_secret leads to "Secrets", and that name leads in the table below to
// action type 3. A rule whose key is missing here contributes no action.
const char* kNameMap = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_release", "value": {"name": "Released", "type": "content"}},
  {"key": "r_code", "value": {"name": "Project codes", "type": "content"}}
])";
// Each rule has action types of its own, so the types found tell which rules contributed. "Project
// codes" has two, which also makes their order visible.
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]},
  {"strrulename": "Released", "actionlist": [{"iaciontype": 1, "strcontext": "released?"}]},
  {"strrulename": "Project codes", "actionlist": [{"iaciontype": 2, "strcontext": "codes"},
                                                 {"iaciontype": 4, "strcontext": ""}]}
])";

class InspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("conf/vndlp.conf", "{}");
    // GoogleTest does not run the test body after a fatal failure in SetUp, so the tests can use
    // the envelope and the engine without checking them again.
    ASSERT_TRUE(ParsePolicyEnvelope(cg::testing::Envelope(cg::testing::kPrintPolicy, kNameMap, kActions),
                                    &envelope_));
    engine_ = std::make_unique<CPolicyEngine>(envelope_.contentPolicy, dir_.Sub("conf/"), nullptr,
                                              nullptr);
    ASSERT_TRUE(engine_->IsValid()) << engine_->Error();
  }

  // Scans the texts, one text property each, on the print channel.
  std::unique_ptr<CVnOutput> Scan(const std::vector<std::string>& texts) {
    CVnInput input(engine_->Builder(), false);
    CVnChannelProperty channel;
    channel.SetChannelName("PRINT");
    input.Add(&channel);
    // Owns the properties until the scan is over, as the input is given plain pointers. The
    // unique_ptr keeps each object at its address when the vector grows.
    std::vector<std::unique_ptr<CVnProperty>> props;
    for (const auto& t : texts) {
      props.push_back(std::make_unique<CVnProperty>(vndlp::common::kKindTextContent));
      props.back()->SetData(t.data(), uint32_t(t.size()));
      props.back()->SetEncoding("utf-8");
      input.Add(props.back().get());
    }
    auto output = std::make_unique<CVnOutput>(engine_->Builder());
    // A fatal ASSERT needs a function that returns void, so a failed scan is only recorded here
    // and the output is returned all the same.
    EXPECT_EQ(engine_->Engine()->Scan(&input, output.get()), 0);
    return output;
  }

  // Reduces the actions to their types in list order, so that one comparison checks the choice,
  // the count and the order.
  std::vector<int> Types(const std::list<_DlpActionItem>& actions) {
    std::vector<int> types;
    for (const auto& a : actions) types.push_back(a.iActionType);
    return types;
  }

  cg::testing::TempDir dir_;
  PolicyEnvelope envelope_;
  std::unique_ptr<CPolicyEngine> engine_;
};

TEST_F(InspectionTest, NoOutputAndNoHit) {
  // The empty pair has no output at all, which is told apart from an output without a hit.
  EXPECT_EQ(IsHit(_ScanResultPair{}), kNoOutput);
  auto output = Scan({"nothing to see"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  EXPECT_EQ(IsHit(pair), kNotHit);
  // CollectActions answers -1 when nothing was hit, and also when the pair has no action table.
  bool block = false;
  std::list<_DlpActionItem> chosen;
  EXPECT_EQ(CollectActions(pair, envelope_.nameMap, &block, &chosen), -1);
  EXPECT_EQ(CollectActions(_ScanResultPair{output.get(), nullptr}, envelope_.nameMap, &block, &chosen), -1);
}

TEST_F(InspectionTest, NegatedRuleThatDidNotMatchContributesItsActions) {
  auto output = Scan({"a secret"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  ASSERT_EQ(IsHit(pair), kHit);
  bool block = false;
  std::list<_DlpActionItem> chosen;
  ASSERT_EQ(CollectActions(pair, envelope_.nameMap, &block, &chosen), 0);
  // r_secret matched (block); r_release did not, but c_leak negates it: its audit counts too.
  EXPECT_EQ(Types(chosen), (std::vector<int>{3, 1}));
  EXPECT_TRUE(block);
  EXPECT_EQ(chosen.front().strContext, "no secrets");
}

TEST_F(InspectionTest, TheLastHitTreeIsTheOneRead) {
  // Three objects: no hit, a code hit, then a secret hit: the actions come from the last one.
  auto output = Scan({"plain", "PRJ-1234", "secret"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  bool block = false;
  std::list<_DlpActionItem> chosen;
  ASSERT_EQ(CollectActions(pair, envelope_.nameMap, &block, &chosen), 0);
  EXPECT_EQ(Types(chosen), (std::vector<int>{3, 1}));

  // Now the code text is the last object, so its actions 2 and 4 are read and nothing of the text
  // before it shows.
  auto codeOnly = Scan({"secret released", "PRJ-1234"});
  _ScanResultPair codePair{codeOnly.get(), &envelope_.ruleActions};
  // Both results are reset, so what is checked next comes from the second call alone.
  chosen.clear();
  block = false;
  ASSERT_EQ(CollectActions(codePair, envelope_.nameMap, &block, &chosen), 0);
  EXPECT_EQ(Types(chosen), (std::vector<int>{2, 4}));
  EXPECT_FALSE(block);
}

TEST_F(InspectionTest, UnmappedRulesAndAnEmptyNameMapContributeNothing) {
  auto output = Scan({"PRJ-1234"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  // A copy, so that the fixture's own map keeps the entry.
  NameMap partial = envelope_.nameMap;
  partial.erase("r_code");
  bool block = false;
  std::list<_DlpActionItem> chosen;
  // The scan did hit, so the answer is 0 and not -1, although no name and hence no action can be
  // found for the rule.
  ASSERT_EQ(CollectActions(pair, partial, &block, &chosen), 0);
  EXPECT_TRUE(chosen.empty());
  block = true;  // untouched by an empty map
  ASSERT_EQ(CollectActions(pair, NameMap{}, &block, &chosen), 0);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(block);
}

}  // namespace
}  // namespace cg

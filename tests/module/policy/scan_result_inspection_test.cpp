/*
 * Runs a small policy through the engine and checks how a scan's result becomes a list of actions.
 * SetUp parses an envelope and builds the engine from its content policy, Scan feeds texts on the
 * print channel, and the tests pair the output with the envelope's rule actions for IsHit and
 * CollectActions. A rule id reaches its actions in two steps: the name map turns the id into a
 * name, and the action table is looked up by that name. The pair holds plain pointers, so the
 * output and the envelope must outlive it.
 */
#include <gtest/gtest.h>

#include "policystate/PolicyEnvelope.h"
#include "policy/PolicyStore.h"
#include "policy/ScanResultInspection.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::wrapper::CVnInput;
using vndlp::wrapper::CVnOutput;

// The names here must match strrulename in kActions exactly: r_code becomes "Project codes", which
// leads to the action types 2 and 4.
const char* kNameMap = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_release", "value": {"name": "Released", "type": "content"}},
  {"key": "r_code", "value": {"name": "Project codes", "type": "content"}}
])";
// In the tests below the block flag ends up true when a type 3 action is collected, and stays
// false for types 2 and 4.
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]},
  {"strrulename": "Released", "actionlist": [{"iaciontype": 1, "strcontext": "released?"}]},
  {"strrulename": "Project codes", "actionlist": [{"iaciontype": 2, "strcontext": "codes"},
                                                 {"iaciontype": 4, "strcontext": ""}]}
])";

class InspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is given this directory, so the file has to exist before the constructor runs.
    dir_.Write("conf/vndlp.conf", "{}");
    Result<PolicyEnvelope> parsed =
        ParsePolicyEnvelope(cg::testing::Envelope(cg::testing::kPrintPolicy, kNameMap, kActions));
    // A failed parse has no value to move out, so this check must come before the move. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
    envelope_ = std::move(*parsed);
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
    std::vector<std::unique_ptr<CVnProperty>> props;
    // SetData keeps the pointer and not the bytes, so t must be a reference: with a copy per
    // iteration the properties would point at freed text by the time of the scan. The input
    // likewise holds addresses, which is why channel and props live until Scan returns.
    for (const auto& t : texts) {
      props.push_back(std::make_unique<CVnProperty>(vndlp::common::kKindTextContent));
      props.back()->SetData(t.data(), uint32_t(t.size()));
      props.back()->SetEncoding("utf-8");
      input.Add(props.back().get());
    }
    auto output = std::make_unique<CVnOutput>(engine_->Builder());
    // ASSERT_EQ cannot be used here, because it returns without a value and this function has one
    // to return.
    EXPECT_EQ(engine_->Engine()->Scan(&input, output.get()), 0);
    return output;
  }

  // Keeps the list's order, so the comparisons below check the order of the actions too.
  std::vector<int> Types(const std::list<_DlpActionItem>& actions) {
    std::vector<int> types;
    for (const auto& a : actions) types.push_back(a.iActionType);
    return types;
  }

  // Members are destroyed in reverse order, so the engine goes first and its directory last.
  cg::testing::TempDir dir_;
  PolicyEnvelope envelope_;
  std::unique_ptr<CPolicyEngine> engine_;
};

TEST_F(InspectionTest, NoOutputAndNoHit) {
  EXPECT_EQ(IsHit(_ScanResultPair{}), kNoOutput);
  auto output = Scan({"nothing to see"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  EXPECT_EQ(IsHit(pair), kNotHit);
  bool block = false;
  std::list<_DlpActionItem> chosen;
  // -1 goes with a scan that did not hit. A 0 does not promise actions: the last test gets 0 with
  // an empty list.
  EXPECT_EQ(CollectActions(pair, envelope_.nameMap, &block, &chosen), -1);
  EXPECT_EQ(
      CollectActions(_ScanResultPair{output.get(), nullptr}, envelope_.nameMap, &block, &chosen),
      -1);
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

TEST_F(InspectionTest, EveryHitTreeContributesItsActions) {
  // "PRJ-1234" yields 2 and 4. "secret" yields 3 from the matched rule and 1 from the negated one.
  // In "secret released" the negated rule matches, so that tree fails and adds nothing. The types
  // follow the order of the texts.
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<int> types;
    bool block;
  } cases[] = {
      // A block in a later object and a warning in an earlier one: both, and the block decides.
      {"warning then block", {"plain", "PRJ-1234", "secret"}, {2, 4, 3, 1}, true},
      // The block first: a later warning does not hide it.
      {"block then warning", {"secret", "PRJ-1234"}, {3, 1, 2, 4}, true},
      // A tree that did not hit contributes nothing.
      {"no hit then warning", {"secret released", "PRJ-1234"}, {2, 4}, false},
  };
  for (const auto& c : cases) {
    auto output = Scan(c.texts);
    _ScanResultPair pair{output.get(), &envelope_.ruleActions};
    bool block = false;
    std::list<_DlpActionItem> chosen;
    ASSERT_EQ(CollectActions(pair, envelope_.nameMap, &block, &chosen), 0) << c.name;
    EXPECT_EQ(Types(chosen), c.types) << c.name;
    EXPECT_EQ(block, c.block) << c.name;
  }
}

TEST_F(InspectionTest, UnmappedRulesAndAnEmptyNameMapContributeNothing) {
  auto output = Scan({"PRJ-1234"});
  _ScanResultPair pair{output.get(), &envelope_.ruleActions};
  NameMap partial = envelope_.nameMap;
  partial.erase("r_code");
  bool block = false;
  std::list<_DlpActionItem> chosen;
  // The scan did hit, so the call answers 0 although the matched rule has no name to look up.
  ASSERT_EQ(CollectActions(pair, partial, &block, &chosen), 0);
  EXPECT_TRUE(chosen.empty());
  block = true;  // untouched by an empty map
  ASSERT_EQ(CollectActions(pair, NameMap{}, &block, &chosen), 0);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(block);
}

}  // namespace
}  // namespace cg

// The explanation of an incident through the installed host: the courier keeps it beside the log
// in the spool, `dlpagent incidents explain` prints it, `cgctl --explain` prints it for the call it
// just made, and the incident record itself stays as it was.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostWithPolicy.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Three names tie the fixture data together. A rule's "name" here is the "key" in kNames, and the
// display name given there is the "strrulename" in kActions, so a rename has to be made along the
// whole chain. Each target tests one rule and lists PRINT only, so a print holding both a card and
// an identity number hits t_card and t_id separately.
const char* kPolicy = R"({
  "name": "explained",
  "rules": [
    {"name": "r_card", "type": "data_identifier", "identifiers": ["credit_card"]},
    {"name": "r_id", "type": "data_identifier", "identifiers": ["cn_resident_id"]},
    {"name": "r_draft", "type": "keyword", "keywords": ["confidential"]}
  ],
  "targets": [
    {"name": "t_card", "severity": 3, "channels": ["PRINT"], "condition": "r_card"},
    {"name": "t_id", "severity": 4, "channels": ["PRINT"], "condition": "r_id"},
    {"name": "t_draft", "severity": 2, "channels": ["PRINT"], "condition": "r_draft"}
  ]
})";
// The display names are what the tests expect in notices ("rule Payment data") and in the kept
// action list, while the engine's lines still use the keys, as in "rule r_id".
const char* kNames = R"([
  {"key": "r_card", "value": {"name": "Payment data", "type": "content"}},
  {"key": "r_id", "value": {"name": "Resident identity numbers", "type": "content"}},
  {"key": "r_draft", "value": {"name": "Confidential drafts", "type": "content"}}
])";
// The tests expect "iaciontype" 3 to be kept as "block" and 2 as "audit and warn". "strcontext" is
// the sentence a notice opens with, so the notice test below depends on its exact wording.
const char* kActions = R"([
  {"strrulename": "Payment data", "actionlist": [{"iaciontype": 3, "strcontext": "Card numbers stay here."}]},
  {"strrulename": "Resident identity numbers", "actionlist": [{"iaciontype": 3, "strcontext": "No identity numbers."}]},
  {"strrulename": "Confidential drafts", "actionlist": [{"iaciontype": 2, "strcontext": "Mind the draft."}]}
])";

class ExplainedIncident : public HostWithPolicy {
 protected:
  void SetUp() override { StartWithPolicy(Envelope(kPolicy, kNames, kActions)); }
  // Takes the last line of the list and cuts it at the first space, so it relies on the list
  // ending with the newest incident and on the id being the first column. A list of one line has
  // no newline and is taken whole; an empty list gives an empty id, which callers must check
  // before using it.
  std::string NewestIncident() {
    const std::string list = RunTool(tree_, "dlpagent", {"incidents", "list"});
    const std::string last =
        list.substr(list.rfind('\n') == std::string::npos ? 0 : list.rfind('\n') + 1);
    return last.substr(0, last.find(' '));
  }
};

// One text breaks two rules, so the explanation has to cover two targets. It is read in three
// forms: what cgctl appends to its answer, the text from dlpagent, and the JSON from dlpagent.
TEST_F(ExplainedIncident, CgctlAndDlpagentTellWhyTheHostDecided) {
  const std::string answer =
      RunTool(tree_, "cgctl",
              {"--explain", "print", "--text", "card 4111111111111111 and ID 11010519491231002X"});
  // With --explain the decision is only the first line of the output, so the rest is cut off
  // before comparing.
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "block") << answer;
  // Masking keeps the first and last four characters and the length: 16 card digits become 4 + 8
  // stars + 4, and the 18 characters of the identity number become 4 + 10 stars + 4.
  for (const char* part : {"explanation (incident ", "target t_card (severity 3, accepted): hit",
                           "4111********1111 (payment card number), Luhn check digit valid",
                           "1101**********002X (resident identity number)"}) {
    EXPECT_NE(answer.find(part), std::string::npos) << part << "\n" << answer;
  }
  EXPECT_EQ(answer.find("4111111111111111"), std::string::npos) << "values are masked";

  const std::string id = NewestIncident();
  ASSERT_FALSE(id.empty());
  const std::string explained = RunTool(tree_, "dlpagent", {"incidents", "explain", id});
  EXPECT_NE(explained.find("rule r_id (data identifier): matched"), std::string::npos) << explained;
  rapidjson::Document doc;
  const std::string json = RunTool(tree_, "dlpagent", {"incidents", "explain", id, "--json"});
  doc.Parse(json.c_str());
  // Output that is not JSON leaves the document null. Stopping here keeps the member lookups below
  // from running on a value that is not an object.
  ASSERT_TRUE(doc.IsObject()) << json;
  EXPECT_EQ(std::string(doc["policy"].GetString()), "explained");
  EXPECT_EQ(std::string(doc["channel"].GetString()), "PRINT");
  // The incident record is the module's as before: no explanation inside it.
  EXPECT_EQ(RunTool(tree_, "dlpagent", {"incidents", "show", id}).find("near_misses"),
            std::string::npos);
}

// One collected action as the kept decision lists it.
struct KeptAction {
  // The display name from kNames, not the rule's key in the policy.
  std::string rule;
  int type;
  std::string name;
  // True for the action that set the verdict, false for one that was collected but outranked.
  bool applied;
};

TEST_F(ExplainedIncident, TheKeptExplanationSaysWhichActionWonAndWhy) {
  struct Case {
    const char* name;
    const char* text;
    // What cgctl prints, which can differ from the verdict: a warning lets the print through, so
    // the second case expects "pass" here and "warn" there.
    const char* answer;
    const char* verdict;
    const char* reason;
    // Every action expected in the decision, in any order.
    std::vector<KeptAction> actions;
  };
  // In the first case the card matches r_card (type 3) and "confidential" matches r_draft (type
  // 2). Both actions are kept, but only the block is applied. The second text matches r_draft
  // alone, so its warning is the applied one.
  const Case cases[] = {
      {"block beats warn",
       "card 4111111111111111 in a confidential draft",
       "block",
       "block",
       "block beats warn",
       {{"Payment data", 3, "block", true}, {"Confidential drafts", 2, "audit and warn", false}}},
      {"warn alone",
       "a confidential draft",
       "pass",
       "warn",
       "warn: the matched rules carry no stronger action",
       {{"Confidential drafts", 2, "audit and warn", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one host and spool. Emptying it first means that a print which leaves no
    // incident yields an empty id, not the id of the case before.
    RunTool(tree_, "dlpagent", {"incidents", "purge", "--all"});
    // Run without --explain, so the whole output is the answer, and the explanation read below was
    // kept without being asked for.
    const std::string answer = RunTool(tree_, "cgctl", {"print", "--text", c.text});
    EXPECT_EQ(answer, c.answer);
    const std::string id = NewestIncident();
    ASSERT_FALSE(id.empty());
    const std::string json = RunTool(tree_, "dlpagent", {"incidents", "explain", id, "--json"});
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_TRUE(doc.IsObject()) << json;
    // The engine's part is as it was; the decision stands beside it.
    EXPECT_EQ(std::string(doc["policy"].GetString()), "explained") << json;
    ASSERT_TRUE(doc.HasMember("objects") && doc["objects"].IsArray()) << json;
    // Checked before use, because rapidjson's operator[] requires the member to exist.
    ASSERT_TRUE(doc.HasMember("decision") && doc["decision"].IsObject()) << json;
    const auto& decision = doc["decision"];
    EXPECT_EQ(std::string(decision["verdict"].GetString()), c.verdict) << json;
    EXPECT_EQ(std::string(decision["reason"].GetString()), c.reason) << json;
    std::vector<KeptAction> kept;
    for (const auto& a : decision["actions"].GetArray()) {
      kept.push_back({a["rule"].GetString(), a["type"].GetInt(), a["name"].GetString(),
                      a["applied"].GetBool()});
    }
    // The expected actions differ from one another, so equal sizes plus finding each one below
    // also rule out an extra action.
    ASSERT_EQ(kept.size(), c.actions.size()) << json;
    for (const KeptAction& want : c.actions) {
      bool found = false;
      for (const KeptAction& got : kept) {
        found = found || (got.rule == want.rule && got.type == want.type && got.name == want.name &&
                          got.applied == want.applied);
      }
      EXPECT_TRUE(found) << want.rule << " " << want.name << "\n" << json;
    }
    const std::string lines = RunTool(tree_, "dlpagent", {"incidents", "explain", id});
    // For the first case this looks for "decision: block (block beats warn)".
    EXPECT_NE(lines.find(std::string("decision: ") + c.verdict + " (" + c.reason + ")"),
              std::string::npos)
        << lines;
    // The incident record itself carries no decision part.
    EXPECT_EQ(RunTool(tree_, "dlpagent", {"incidents", "show", id}).find(c.reason),
              std::string::npos);
  }
}

// The last digit is changed from 1 to 2, which moves the Luhn sum from 30 to 31. It is no longer a
// multiple of 10, so the number is not taken for a card and the print passes.
TEST_F(ExplainedIncident, ADecisionWithoutIncidentHasNoExplanation) {
  const std::string answer =
      RunTool(tree_, "cgctl", {"--explain", "print", "--text", "card 4111111111111112"});
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "pass") << answer;
  EXPECT_NE(answer.find("the call left no incident with an explanation"), std::string::npos)
      << answer;
  // An id this test never created: the tool must answer with a message too.
  const std::string missing =
      RunTool(tree_, "dlpagent", {"incidents", "explain", "20260101T000000Z-0000000000000000"});
  EXPECT_NE(missing.find("no explanation was kept with this incident"), std::string::npos)
      << missing;
}

TEST_F(ExplainedIncident, NoticesCarryAHintUnlessTurnedOff) {
  // The action's own sentence, then the kind of data found, its masked value and the rule's
  // display name.
  const std::string withHint =
      "notice: Card numbers stay here. Found: payment card number 4111********1111 (rule Payment data)";
  std::this_thread::sleep_for(1100ms);  // past the print channel's notice gap
  EXPECT_EQ(RunTool(tree_, "cgctl", {"print", "--text", "card 4111111111111111"}), "block");
  // Waits up to 4 seconds (200 times 20 ms) for the notice to reach the file. The loop only waits;
  // the check after it decides.
  for (int i = 0;
       i < 200 && ReadFile(tree_.Path("var/log/notices.log")).find(withHint) == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(ReadFile(tree_.Path("var/log/notices.log")).find(withHint), std::string::npos)
      << ReadFile(tree_.Path("var/log/notices.log"));

  // The temporary stream closes at the end of this statement, so the setting is on disk before the
  // wait starts. The host is not restarted and has to pick the change up while running.
  std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app) << "\n[popup]\nhint = off\n";
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(RunTool(tree_, "cgctl", {"print", "--text", "ID 11010519491231002X"}), "block");
  // The newline right after the sentence is what proves the hint is gone: with " Found: ..."
  // appended, this text would not match.
  const std::string plain = "notice: No identity numbers.\n";
  for (int i = 0;
       i < 200 && ReadFile(tree_.Path("var/log/notices.log")).find(plain) == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(ReadFile(tree_.Path("var/log/notices.log")).find(plain), std::string::npos)
      << ReadFile(tree_.Path("var/log/notices.log"));
}

}  // namespace
}  // namespace cg::testing

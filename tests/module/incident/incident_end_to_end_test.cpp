// Incidents and user interaction through the installed host: a print job that a rule blocks
// leaves one incident in the spool that `dlpagent incidents show` prints, a warning reaches the
// user as a notice, and a rule that asks for confirmation passes or blocks on the user's answer
// (scripted with `dlpagent popup`).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/module/incident/IncidentFields.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

// Runs a tool of the tree's bin/; answers its output, trimmed.
std::string Tool(const AgentTreeCopy& tree, const std::string& tool, const std::string& args) {
  // The arguments go to the shell as they are, so callers quote texts with spaces themselves.
  // Error output is merged in, which means a tool that complains fails the tests that expect an
  // empty answer.
  std::string command = "CG_AGENT_ROOT='" + tree.dir().path() + "' '" + tree.Path("bin/" + tool) +
                        "' " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // The exit status is dropped; callers judge a tool by its text alone.
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

const char kHigh[] = "\xE9\xAB\x98";    // 高
const char kMiddle[] = "\xE4\xB8\xAD";  // 中

// The print policy of these tests: a block rule, a warning rule and a confirmation rule.
std::string Envelope() {
  // Each rule has one keyword and one target on the PRINT channel. The target supplies the
  // severity that ends up in the incident: 3 for block, 1 for warn and 2 for confirm.
  const std::string policy = R"({"version": 1,
    "rules": [
      {"name": "r_block", "type": "keyword", "keywords": ["confidential"]},
      {"name": "r_warn", "type": "keyword", "keywords": ["draft"]},
      {"name": "r_confirm", "type": "keyword", "keywords": ["contract"]}],
    "targets": [
      {"name": "t_block", "severity": 3, "channels": ["PRINT"], "condition": "r_block"},
      {"name": "t_warn", "severity": 1, "channels": ["PRINT"], "condition": "r_warn"},
      {"name": "t_confirm", "severity": 2, "channels": ["PRINT"], "condition": "r_confirm"}]})";
  // The envelope carries the policy as a JSON string, not as a nested object, so the writer adds
  // the quotes and escapes those inside.
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  writer.String(policy.c_str(), rapidjson::SizeType(policy.size()));
  // The namemap ties the two halves together: r_block becomes "Confidential documents", and the
  // act entry is keyed by that name, not by r_block. Change a name in one place only and the rule
  // loses its action. Action type 3 blocks, 2 warns and 6 asks for confirmation.
  return std::string("{\"json\":") + quoted.GetString() + R"(,"jsonidentity":"",
    "namemap": [
      {"key": "r_block", "value": {"name": "Confidential documents", "type": "content"}},
      {"key": "r_warn", "value": {"name": "Drafts", "type": "content"}},
      {"key": "r_confirm", "value": {"name": "Contracts", "type": "content"}}],
    "act": [
      {"strrulename": "Confidential documents", "actionlist": [{"iaciontype": 3, "strcontext": "Confidential documents may not be printed."}]},
      {"strrulename": "Drafts", "actionlist": [{"iaciontype": 2, "strcontext": "Drafts should not leave the office."}]},
      {"strrulename": "Contracts", "actionlist": [{"iaciontype": 6, "strcontext": "Confirm before printing contracts."}]}]})";
}

// Every test gets its own copy of the agent tree and its own host process, so the spool starts
// empty and a queued popup answer can't leak into another test.
class IncidentEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // No desktop session: nothing may pop up on the machine that runs the tests.
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    // Waits up to 200 times 20 ms, about 4 seconds, for the socket that the tools need. Running
    // out of time is not reported here; the check for the loaded policy fails instead.
    for (int i = 0; i < 200 && !std::filesystem::exists(tree_.Path("var/run/dlphostdata.sock"));
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string envelope = tree_.dir().Write("policy.json", Envelope());
    Tool(tree_, "cgctl", "policy '" + envelope + "'");
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();
    // The controllers exist by the time a policy is loaded: their pacing counts from no later.
    started_ = std::chrono::steady_clock::now();
    // These calls fill the settings that incidents read. Entry 0 gives level 3 the weight 80 and
    // the name in kHigh, entry 1 gives level 2 the weight 50 and the name in kMiddle, and the last
    // call sets the number of entries to 2. Level 1 is left out, which the warning test relies on.
    ASSERT_EQ(Tool(tree_, "dlpagent", "section fragments 10"), "");
    ASSERT_EQ(Tool(tree_, "dlpagent", std::string("section severity 0 3 80 ") + kHigh), "");
    ASSERT_EQ(Tool(tree_, "dlpagent", std::string("section severity 1 2 50 ") + kMiddle), "");
    ASSERT_EQ(Tool(tree_, "dlpagent", "section severities 2"), "");
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed assertion in SetUp, so the host is stopped on that
    // path as well.
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
    }
  }

  // The print channel shows a notice only a second after the last one, a confirmation window only
  // five seconds after (counted from the controller's start).
  void WaitSinceStart(std::chrono::milliseconds gap) {
    // Sleeps until a fixed point after the start, so time already spent counts: 300 ms after the
    // start, a gap of 1100 ms costs only 800 more.
    std::this_thread::sleep_until(started_ + gap);
  }

  std::vector<std::string> IncidentIds() {
    std::vector<std::string> ids;
    std::istringstream lines(Tool(tree_, "dlpagent", "incidents list"));
    for (std::string line; std::getline(lines, line);) {
      // Keeps the text before the first space as the id; a line without a space is taken whole.
      if (!line.empty()) ids.push_back(line.substr(0, line.find(' ')));
    }
    return ids;
  }

  // The only incident of the spool, parsed.
  rapidjson::Document OnlyIncident() {
    std::vector<std::string> ids = IncidentIds();
    EXPECT_EQ(ids.size(), 1u) << Tool(tree_, "dlpagent", "incidents list");
    rapidjson::Document doc;
    // Without exactly one incident this returns a null document. Field then answers "<absent>" for
    // every name, so the test fails on its expectations and doesn't crash.
    if (ids.size() != 1) return doc;
    // Kept in a member so that later expectations can print the full record when they fail.
    shown_ = Tool(tree_, "dlpagent", "incidents show " + ids[0]);
    doc.Parse(shown_.c_str());
    EXPECT_TRUE(doc.IsObject()) << shown_;
    return doc;
  }

  static std::string Field(const rapidjson::Document& record, const std::string& name) {
    // The answer is compact JSON, so a string comes with its quotes: an empty string is two quote
    // characters, while a number such as 3 has none.
    return FieldJson(record, name);
  }

  bool WaitForNotice(const std::string& text) {
    // Polls for up to 250 times 20 ms, about 5 seconds, because the notice may reach the log after
    // the print command has already returned.
    for (int i = 0; i < 250; ++i) {
      if (ReadFile(tree_.Path("var/log/notices.log")).find("notice: " + text) !=
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Declared before host_ because members are destroyed in reverse order: the host process object
  // goes first, and only then the folder it runs from.
  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
  std::chrono::steady_clock::time_point started_;
  std::string shown_;
};

TEST_F(IncidentEndToEnd, ABlockedPrintLeavesOneIncidentAndANotice) {
  // Just past the one-second pacing of notices; an earlier print could be blocked without its
  // notice being shown.
  WaitSinceStart(std::chrono::milliseconds(1100));
  EXPECT_EQ(Tool(tree_, "cgctl", "print --text 'This memo is confidential, keep it.' --title memo"),
            "block");
  rapidjson::Document incident = OnlyIncident();
  EXPECT_TRUE(std::regex_match(Field(incident, "event_id"), std::regex("\"[0-9a-f]{32}\"")))
      << shown_;
  EXPECT_TRUE(std::regex_match(Field(incident, "create_time"), std::regex("[0-9]+000000000")));
  EXPECT_EQ(Field(incident, "process_name"), "\"\"");
  // The field is a string that itself contains indented JSON, hence the doubled escapes. The print
  // title "memo" arrives as its dest_file.
  EXPECT_EQ(Field(incident, "dest_ext"), "\"{\\n    \\\"dest_file\\\": \\\"memo\\\"\\n}\"");
  // The code equals the action type 3 of the block rule. Confirmations differ: their action type
  // is 6, but the record holds 5 or 4 depending on the answer.
  EXPECT_EQ(Field(incident, "opt_flag"), "3");
  EXPECT_EQ(Field(incident, "severity"), "3");
  EXPECT_EQ(Field(incident, "severity_name"), std::string("\"") + kHigh + "\"");
  EXPECT_EQ(Field(incident, "severity_weight"), "80");
  EXPECT_EQ(Field(incident, "matchrule_name"), "[\"Confidential documents\"]");
  EXPECT_EQ(Field(incident, "matchrule_number"), "[1]");
  EXPECT_EQ(Field(incident, "matchrule_contents"),
            "[\"{\\\"rule_name\\\":\\\"confidential\\\",\\\"type\\\":\\\"KEYWORD\\\"}\"]");
  // The text is split around the hit into before, match and after, and this list of lists is again
  // stored as a string.
  EXPECT_EQ(Field(incident, "details"),
            "\"[[\\\"This memo is \\\",\\\"confidential\\\",\\\", keep it.\\\"]]\"");
  EXPECT_TRUE(WaitForNotice("Confidential documents may not be printed.")) << tree_.Log();
  EXPECT_TRUE(host_->WaitForLog("[dlp][channelguard][base] report log file."));

  // A print without a hit adds nothing; purge empties the spool.
  EXPECT_EQ(Tool(tree_, "cgctl", "print --text 'Agenda for Monday'"), "pass");
  EXPECT_EQ(IncidentIds().size(), 1u);
  // The count shows that the print without a hit left no record behind.
  EXPECT_EQ(Tool(tree_, "dlpagent", "incidents purge --all"), "removed 1");
  EXPECT_TRUE(IncidentIds().empty());
}

TEST_F(IncidentEndToEnd, AWarningPassesAndReachesTheUserAsANotice) {
  WaitSinceStart(std::chrono::milliseconds(1100));
  EXPECT_EQ(Tool(tree_, "cgctl", "print --text 'a draft agenda'"), "pass");
  EXPECT_TRUE(WaitForNotice("Drafts should not leave the office.")) << tree_.Log();
  rapidjson::Document incident = OnlyIncident();
  // The print passes, yet a warning still leaves an incident, with the warning's own code 2.
  EXPECT_EQ(Field(incident, "opt_flag"), "2");
  EXPECT_EQ(Field(incident, "severity_name"), "\"\"");  // level 1 is not in the table
  EXPECT_EQ(Field(incident, "matchrule_name"), "[\"Drafts\"]");
}

TEST_F(IncidentEndToEnd, AConfirmationAnsweredOnePassesWithCodeFive) {
  // The answer must be queued before the print, since the confirmation takes it from the queue and
  // no one is there to click.
  ASSERT_EQ(Tool(tree_, "dlpagent",
                 "popup script --type 2 --answer '{\"res\":\"1\",\"reason\":\"customer copy\"}'"),
            "queued for window type 2");
  // Confirmation windows are held back for five seconds after the controller's start, so this test
  // waits longer than those with a plain notice.
  WaitSinceStart(std::chrono::milliseconds(5200));
  EXPECT_EQ(Tool(tree_, "cgctl", "print --text 'the contract for ACME'"), "pass");
  rapidjson::Document incident = OnlyIncident();
  EXPECT_EQ(Field(incident, "opt_flag"), "5");
  EXPECT_EQ(Field(incident, "matchrule_name"), "[\"Contracts\"]");
  // The reason given in the scripted answer has to travel from the window back into the print
  // channel's log.
  EXPECT_TRUE(
      host_->WaitForLog("[dlp][channelguard][print] scan end:user reason ---> customer copy."));
  EXPECT_EQ(Tool(tree_, "dlpagent", "popup list"), "");  // the answer was used
}

TEST_F(IncidentEndToEnd, AConfirmationAnsweredZeroBlocksWithCodeFour) {
  // This form names no window type, and the reply shows that it falls to type 2, the one the
  // confirmation uses.
  ASSERT_EQ(Tool(tree_, "dlpagent", "popup answer '{\"res\":\"0\",\"reason\":\"\"}'"),
            "queued for window type 2");
  WaitSinceStart(std::chrono::milliseconds(5200));
  EXPECT_EQ(Tool(tree_, "cgctl", "print --text 'the contract for ACME'"), "block");
  rapidjson::Document incident = OnlyIncident();
  EXPECT_EQ(Field(incident, "opt_flag"), "4");
  // The contract target has severity 2, which the table maps to entry 1 and so to this name, even
  // though the user's answer decided the outcome.
  EXPECT_EQ(Field(incident, "severity_name"), std::string("\"") + kMiddle + "\"");
}

}  // namespace
}  // namespace cg::testing

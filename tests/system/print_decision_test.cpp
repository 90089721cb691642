// The scan-end decision of the print channel through the installed host: which action wins, the
// print channel's popup gaps, the confirmation answers and the action codes they leave in the
// incident ("opt_flag").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostWithPolicy.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

const char* kPolicy = R"({
  "rules": [
    {"name": "r_both", "type": "keyword", "keywords": ["bothword"]},
    {"name": "r_ask", "type": "keyword", "keywords": ["askword"]},
    {"name": "r_block", "type": "keyword", "keywords": ["blockword"]}
  ],
  "targets": [
    {"name": "t_both", "severity": 3, "channels": ["PRINT"], "condition": "r_both"},
    {"name": "t_ask", "severity": 2, "channels": ["PRINT"], "condition": "r_ask"},
    {"name": "t_block", "severity": 3, "channels": ["PRINT"], "condition": "r_block"}
  ]
})";
const char* kNames = R"([
  {"key": "r_both", "value": {"name": "Both", "type": "content"}},
  {"key": "r_ask", "value": {"name": "Ask", "type": "content"}},
  {"key": "r_block", "value": {"name": "Block", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Both", "actionlist": [{"iaciontype": 6, "strcontext": "confirm"},
                                         {"iaciontype": 3, "strcontext": "both blocked"}]},
  {"strrulename": "Ask", "actionlist": [{"iaciontype": 6, "strcontext": "confirm"}]},
  {"strrulename": "Block", "actionlist": [{"iaciontype": 3, "strcontext": "blocked"}]}
])";

class PrintDecision : public HostWithPolicy {
 protected:
  void SetUp() override { StartWithPolicy(Envelope(kPolicy, kNames, kActions)); }

  std::string Print(const std::string& text) {
    return RunTool(tree_, "cgctl", {"print", "--text", text, "--title", "t"});
  }
  void Script(const std::string& answer) {
    ASSERT_NE(RunTool(tree_, "dlpagent", {"popup", "script", "--type", "2", "--answer", answer}),
              "");
  }
  // The notices shown so far whose text ends in `text`.
  size_t Notices(const std::string& text) {
    std::istringstream in(ReadFile(tree_.Path("var/log/notices.log")));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      n += line.size() >= text.size() &&
           line.compare(line.size() - text.size(), text.size(), text) == 0;
    }
    return n;
  }
  // The "opt_flag" of the newest incident; -100 when there is none.
  int NewestOptFlag() {
    std::string list = RunTool(tree_, "dlpagent", {"incidents", "list"});
    if (list.empty()) return -100;
    std::string last =
        list.substr(list.rfind('\n') == std::string::npos ? 0 : list.rfind('\n') + 1);
    std::string record =
        RunTool(tree_, "dlpagent", {"incidents", "show", last.substr(0, last.find(' '))});
    size_t at = record.find("\"opt_flag\"");
    if (at == std::string::npos) return -100;
    at = record.find("\"single_integer\":", at);
    return std::atoi(record.c_str() + at + 17);
  }
  // Waits past the print channel's popup gaps.
  void Quiet() { std::this_thread::sleep_for(5100ms); }
};

TEST_F(PrintDecision, BlockBeatsConfirmationAndNoticesKeepTheirGap) {
  Quiet();
  Script(R"({"res":"1","reason":"never asked"})");
  EXPECT_EQ(Print("bothword"), "block");   // a block and a confirmation: blocked, nobody asked
  EXPECT_EQ(Print("blockword"), "block");  // right after: within 1000 ms, no notice
  std::this_thread::sleep_for(500ms);
  // The first block's notice, with the hint of what was found.
  EXPECT_EQ(Notices(": both blocked Found: keyword bothword (rule Both)"), 1u);
  EXPECT_EQ(Notices(": blocked Found: keyword blockword (rule Block)"), 0u);
  EXPECT_NE(RunTool(tree_, "dlpagent", {"popup", "list"}).find("never asked"), std::string::npos);
  RunTool(tree_, "dlpagent", {"popup", "clear"});
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Print("blockword"), "block");  // past the gap: a notice again
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Notices(": blocked Found: keyword blockword (rule Block)"), 1u)
      << ReadFile(tree_.Path("var/log/notices.log"));
  EXPECT_EQ(NewestOptFlag(), 3);
}

TEST_F(PrintDecision, ConfirmationAnswersDecideAndLeaveTheirCodes) {
  struct Case {
    const char* name;
    const char* answer;
    const char* decision;
    int code;
  } cases[] = {
      {"passed after confirmation", R"({"res":"1","reason":"ok"})", "pass", 5},
      {"blocked after confirmation", R"({"res":"0","reason":""})", "block", 4},
      {"confirmation timed out", R"({"res":"2","reason":""})", "block", 6},
  };
  for (const auto& c : cases) {
    Quiet();
    Script(c.answer);
    EXPECT_EQ(Print("askword"), c.decision) << c.name;
    EXPECT_EQ(NewestOptFlag(), c.code) << c.name;
  }
  // Within 5000 ms of the last print popup no window is shown: blocked, code -1 + 4 = 3.
  std::this_thread::sleep_for(1000ms);
  Script(R"({"res":"1","reason":"too soon"})");
  EXPECT_EQ(Print("askword"), "block");
  EXPECT_EQ(NewestOptFlag(), 3);
  EXPECT_NE(RunTool(tree_, "dlpagent", {"popup", "list"}).find("too soon"), std::string::npos);
}

}  // namespace
}  // namespace cg::testing

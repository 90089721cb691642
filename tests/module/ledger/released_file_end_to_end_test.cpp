// Released files through the installed tree: dlpagent writes the grant, the real host answers
// cgctl's requests, SendTally.so counts the uses.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

constexpr const char* kLoaded = "[dlp][chanelguard] dlphostdata loaded channelguardmod.";
// 加白文件计数减1：1kmd5=
const std::string kReleasedPass =
    "\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6\xE8\xAE\xA1\xE6\x95\xB0\xE5\x87\x8F"
    "1\xEF\xBC\x9A"
    "1kmd5=";

// "secret" is blocked on every channel used here; "burnt" only when burnt to disc.
const char* kPolicy = R"({
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_burnt", "type": "keyword", "keywords": ["burnt"]}
  ],
  "targets": [
    {"name": "t_secret", "severity": 3, "condition": "r_secret",
     "channels": ["PRINT", "FILE_ACCESS", "CDROM", "WORK_WEIXIN", "QQ"]},
    {"name": "t_disc", "severity": 2, "channels": ["CDROM"], "condition": "r_burnt"}
  ]
})";
const char* kNames = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_burnt", "value": {"name": "Disc", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]},
  {"strrulename": "Disc", "actionlist": [{"iaciontype": 3, "strcontext": "not on disc"}]}
])";

class ReleasedFileEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir().Write("conf/agent.conf", "[base]\nuser_infos_staff_id = 1001\n");
    host_ = std::make_unique<HostProcess>(tree_);
    ASSERT_TRUE(host_->WaitForLog(kLoaded)) << host_->Stderr();
    const std::string policy =
        tree_.dir().Write("policy.json", Envelope(kPolicy, kNames, kActions));
    // The RPC server starts right after the attach line: retry while it is not reachable.
    for (int i = 0; i < 100; ++i) {
      ToolRun r = Tool("bin/cgctl", {"policy", policy});
      if (r.status == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the host did not take the policy";
  }

  // Runs a tool of the tree copy with the copy as its agent tree.
  ToolRun Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunToolBinary(tree_.Path(tool), args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + tree_.dir().path()},
                         tree_.dir());
  }
  std::string Answer(const std::vector<std::string>& args) {
    ToolRun r = Tool("bin/cgctl", args);
    const std::string answer = r.out.substr(0, r.out.find('\n'));
    // The exit status carries the answer.
    EXPECT_EQ(r.status, answer == "pass" ? 0 : answer == "block" ? 1 : 3) << answer << r.err;
    return answer;
  }
  void Grant(const std::string& path, int count) {
    ToolRun r = Tool("bin/dlpagent", {"grant", "add", "--staff", "1001", "--file", path, "--count",
                                      std::to_string(count)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  size_t Occurrences(const std::string& text) {
    const std::string log = tree_.Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(ReleasedFileEndToEnd, DocumentReleasedOncePrintsOnceUnscannedThenIsScanned) {
  const std::string doc = tree_.dir().Write("doc.txt", "a secret memo");
  Grant(doc, 1);
  EXPECT_EQ(Answer({"print", "--file", doc}), "pass");
  EXPECT_EQ(Occurrences(kReleasedPass), 1u);
  EXPECT_EQ(Answer({"print", "--file", doc}), "block");
  EXPECT_EQ(Occurrences(kReleasedPass), 1u);
  EXPECT_EQ(Occurrences("[dlp][channelguard][print] scan was successful."), 1u);
  ToolRun list = Tool("bin/dlpagent", {"grant", "list", "--staff", "1001"});
  EXPECT_NE(list.out.find("\t1001\t0\t"), std::string::npos) << list.out;
}

TEST_F(ReleasedFileEndToEnd, CopiesOfAReleasedFilePassUntilItsUsesAreTaken) {
  const std::string file = tree_.dir().Write("report.txt", "the secret report");
  Grant(file, 2);
  EXPECT_EQ(Answer({"file-access", file}), "pass");
  EXPECT_EQ(Answer({"file-access", file}), "pass");
  EXPECT_EQ(Occurrences(kReleasedPass), 2u);
  EXPECT_EQ(Answer({"file-access", file}), "block");

  const std::string disc = tree_.dir().Write("disc.txt", "burnt offerings");
  EXPECT_EQ(Answer({"file-access", disc}), "pass");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the repeat window
  EXPECT_EQ(Answer({"file-access", "--burn", disc}), "block");
  EXPECT_TRUE(host_->WaitForLog("[dlp][channelguard][fileaccess] channel:[CDROM],file name:[" +
                                disc + "]"));
}

TEST_F(ReleasedFileEndToEnd, InstantMessagesAreDecidedPerClient) {
  EXPECT_EQ(
      Answer({"--channelitem", "99", "im", "--client", "WORK_WEIXIN", "--message", "a secret"}),
      "block");
  // The client's ids stand in the incident, whatever the request said.
  ToolRun list = Tool("bin/dlpagent", {"incidents", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string id = list.out.substr(0, list.out.find(' '));
  ToolRun shown = Tool("bin/dlpagent", {"incidents", "show", id});
  rapidjson::Document incident;
  incident.Parse(shown.out.c_str());
  ASSERT_TRUE(incident.IsObject() && incident.HasMember("fields")) << shown.out << shown.err;
  auto field = [&](const char* name) -> std::string {
    for (const auto& f : incident["fields"].GetArray()) {
      if (f.HasMember("name") && std::string(f["name"].GetString()) == name &&
          f.HasMember("single_integer") && f["single_integer"].IsInt()) {
        return std::to_string(f["single_integer"].GetInt());
      }
    }
    return "<absent>";
  };
  EXPECT_EQ(field("channelitem_id"), "36") << shown.out;
  EXPECT_EQ(field("channel_id"), "3") << shown.out;

  EXPECT_EQ(Answer({"im", "--client", "WORK_WEIXIN", "--message", "hello"}), "pass");
  EXPECT_EQ(Answer({"im", "--client", "qq", "--message", "a secret"}), "unanswered");
  EXPECT_TRUE(host_->WaitForLog("[dlp][channelguard][im] unkown channel name:qq"));
}

}  // namespace
}  // namespace cg::testing

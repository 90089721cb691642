// Encrypted archives through the installed host: the prompt switch, scripted password answers,
// cgctl file-access and dispatch over the real socket, 7z.so and the popup library of the tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

// Both channels used by the tests share this one rule. Its keyword is written into secret.txt and
// not into harmless.txt, so a block of the harmless archive cannot come from content.
const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["topsecret"]}],
  "targets": [{"name": "t_out", "severity": 3, "channels": ["FILE_ACCESS", "DISPATCH"], "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]}])";
// Encrypts the archives and is also searched for in the host's log, where it must not turn up.
const char kPassword[] = "e2e-Pass";

class ArchiveEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Appended before the host starts, so the setting is there from its first read. The leading
    // line break keeps the section header on a line of its own even if the file does not end with
    // one.
    std::ofstream(m_tree.Path("conf/agent.conf"), std::ios::app)
        << "\n[dlp]\nscan_channel = DISPATCH\n";
    m_host = std::make_unique<HostProcess>(
        m_tree, std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(m_host->WaitForLog("dlphostdata loaded channelguardmod.")) << m_host->Stderr();
    // Waits up to 2 s (100 times 20 ms), since cgctl needs the socket to reach the host. Running
    // out of time is not reported here; it shows in the wait for the policy's log line.
    for (int i = 0; i < 100 && !std::filesystem::exists(m_tree.Path("var/run/dlphostdata.sock"));
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string envelope =
        m_tree.dir().Write("envelope.json", Envelope(kPolicy, kNames, kActions));
    RunTool(m_tree, "cgctl", {"policy", envelope});
    ASSERT_TRUE(m_host->WaitForLog("the initialization policy was successful.")) << m_tree.Log();

    m_files.Member("secret.txt", "the topsecret figures\n");
    m_files.Member("harmless.txt", "lunch menu\n");
    // In a zip, -p encrypts the content of the members but leaves their names readable, unlike the
    // 7z archives made with -mhe=on further down.
    m_secretZip = m_files.Archive("secret.zip", {"secret.txt"},
                                  {std::string("-p") + kPassword, "-mem=AES256"});
    m_harmlessZip =
        m_files.Archive("harmless.zip", {"harmless.txt"}, {std::string("-p") + kPassword});
    ASSERT_FALSE(m_secretZip.empty());
    ASSERT_FALSE(m_harmlessZip.empty());
  }
  // Also runs after a failed SetUp, which sets m_host before its first assertion. A host that
  // crashed or does not end by itself fails the test here.
  void TearDown() override { EXPECT_EQ(m_host->Stop(), 0) << m_host->Stderr(); }

  // Has to be called before the request that opens the window, as the answer is queued in advance.
  // A failed assertion leaves only this helper, and the test goes on.
  void Answer(const std::string& json) {
    ASSERT_EQ(RunTool(m_tree, "dlpagent", {"popup", "script", "--type", "3", "--answer", json}),
              "queued for window type 3");
  }
  // The file-access channel answers a request for the same file within a second from memory.
  static void PastRepeatWindow() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
  // Action 1 hands over the password; the refusals in the tests send action 0 with an empty one.
  std::string RightAnswer() const {
    return std::string("{\"action\":1,\"password\":\"") + kPassword + "\"}";
  }

  // Declared before m_host, which keeps a reference to it: members are destroyed in reverse order,
  // so the tree outlives the host.
  AgentTreeCopy m_tree;
  std::unique_ptr<HostProcess> m_host;
  ArchiveFolder m_files;
  std::string m_secretZip;
  std::string m_harmlessZip;
};

TEST_F(ArchiveEndToEnd, FileAccessAsksForThePasswordOfEncryptedArchives) {
  // Prompt off: the archive is scanned as it is; its encrypted member cannot be read.
  ASSERT_EQ(RunTool(m_tree, "dlpagent", {"section", "prompt", "off"}), "");
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", m_secretZip}), "pass");
  // Without the pause the next request for this file would get the remembered "pass" instead of a
  // new scan.
  PastRepeatWindow();

  ASSERT_EQ(RunTool(m_tree, "dlpagent", {"section", "prompt", "on"}), "");
  Answer(RightAnswer());
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", m_secretZip}), "block");  // found inside
  PastRepeatWindow();
  Answer(R"({"action":0,"password":""})");
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", m_secretZip}), "block");  // refused
  // No pause is needed before this one, because the request is for another file.
  Answer(RightAnswer());
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", m_harmlessZip}), "pass");
  EXPECT_EQ(m_tree.Log().find(kPassword), std::string::npos);
}

TEST_F(ArchiveEndToEnd, AnArchiveWhoseMemberListIsEncryptedAsksForThePassword) {
  // With -mhe=on the list of members is encrypted too, so without the password not even the names
  // can be read.
  const std::string locked =
      m_files.Archive("headers.7z", {"secret.txt"}, {std::string("-p") + kPassword, "-mhe=on"});
  const std::string harmless =
      m_files.Archive("harmless.7z", {"harmless.txt"}, {std::string("-p") + kPassword, "-mhe=on"});
  ASSERT_FALSE(locked.empty());
  ASSERT_FALSE(harmless.empty());
  ASSERT_EQ(RunTool(m_tree, "dlpagent", {"section", "prompt", "on"}), "");
  // With the password the members are listed and scanned: the keyword inside blocks.
  Answer(RightAnswer());
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", locked}), "block");
  // The logged 1 is the action of the scripted answer, which shows that the block came after the
  // user was asked.
  EXPECT_NE(m_tree.Log().find("user select value:1"), std::string::npos) << m_tree.Log();
  // ... and a harmless archive passes with it.
  Answer(RightAnswer());
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", harmless}), "pass");
  PastRepeatWindow();
  // A wrong password blocks.
  Answer(R"({"action":1,"password":"guess"})");
  // The harmless archive passed with the right password just before, so only the wrong password
  // can be the reason for this block.
  EXPECT_EQ(RunTool(m_tree, "cgctl", {"file-access", harmless}), "block");
  EXPECT_EQ(m_tree.Log().find(kPassword), std::string::npos);
}

TEST_F(ArchiveEndToEnd, DispatchRepliesWithTheCutHitRecord) {
  ASSERT_EQ(RunTool(m_tree, "dlpagent", {"section", "prompt", "on"}), "");
  Answer(RightAnswer());
  const std::string reply = RunTool(m_tree, "cgctl", {"dispatch", m_secretZip});
  // rfind with position 0 looks only at the start, so this asks whether the reply begins with the
  // fields list.
  EXPECT_EQ(reply.rfind("{\"fields\":[", 0), 0u) << reply;
  EXPECT_NE(reply.find("\"matchrule_name\""), std::string::npos) << reply;
  // The cut record still names the matched rule but must not carry the event id.
  EXPECT_EQ(reply.find("\"event_id\""), std::string::npos) << reply;
}

}  // namespace
}  // namespace cg::testing

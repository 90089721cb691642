// The print channel through the installed host: policy push and print jobs over the real socket.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

// Drives print jobs through a running host and checks the answer before a policy is loaded, after
// the push, and under a lowered big-file limit. One tree and one host serve the whole run, so
// order matters: each answer depends on the policy and the setting left by earlier steps.
std::string Cgctl(const AgentTreeCopy& tree, const std::vector<std::string>& args) {
  return RunTool(tree, "cgctl", args);
}

TEST(PrintEndToEnd, PolicyDecidesPrintJobsOverTheSocket) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog("dlphostdata loaded channelguardmod.")) << host.Stderr();
  // The log line can come before the socket file, so poll for it, at most 100 times 20 ms or two
  // seconds; running out of tries is not itself a failure.
  for (int i = 0; i < 100 && !std::filesystem::exists(tree.Path("var/run/dlphostdata.sock")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Cgctl(tree, {"print", "--text", "confidential"}), "unanswered");  // no policy yet
  EXPECT_TRUE(host.WaitForLog("[dlp][channelguard][print] failed to get the policy engine."));

  const std::string envelope =
      std::string(CG_SOURCE_DIR) + "/docs/examples/envelopes/print-confidential.json";
  Cgctl(tree, {"policy", envelope});
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();

  EXPECT_EQ(Cgctl(tree, {"print", "--text", "This memo is confidential.", "--title", "memo"}),
            "block");
  EXPECT_EQ(Cgctl(tree, {"print", "--text", "Agenda for Monday", "--title", "agenda"}), "pass");
  std::string doc = tree.dir().Write(
      "plan.txt", "\xE5\x86\x85\xE9\x83\xA8\xEF\xBC\x9A\xE6\x9C\xBA\xE5\xAF\x86\n");
  EXPECT_EQ(Cgctl(tree, {"print", "--file", doc}), "block");

  // Above the agent's big-file limit a document passes unscanned.
  ASSERT_EQ(RunTool(tree, "dlpagent", {"section", "bigfile", "10"}), "");
  // The same 16-byte file that was just blocked is over the limit of 10, so its content no longer
  // counts.
  EXPECT_EQ(Cgctl(tree, {"print", "--file", doc}), "pass");
  EXPECT_TRUE(host.WaitForLog("[dlp][channelguard][fileacess] it is a big file,pass."));
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
}

}  // namespace
}  // namespace cg::testing

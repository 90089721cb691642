// cgctl against the installed host: its exit status carries the answer, so a shell hook can act
// on it without reading text, and --json tells a content that was scanned from one that was not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/HostProcess.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

// Runs the cgctl binary against a copied agent tree and checks exit status, stdout and stderr
// together. Cgctl starts the tool with a small environment that points it at the copy, and
// StartHost brings up the host for the test that needs one. That test depends on its order: one
// call before a policy exists, then the policy and a table of cases, and last a lowered size limit
// that changes the answer for a file blocked earlier. The help and version test runs with no host
// at all.
class CgctlExitStatus : public ::testing::Test {
 protected:
  ToolRun Cgctl(const std::vector<std::string>& args) {
    return RunToolBinary(tree_.Path("bin/cgctl"), args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + tree_.dir().path()}, scratch_);
  }
  void StartHost() {
    host_ = std::make_unique<HostProcess>(tree_);
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    // The log line alone does not show that the socket is there, so this polls for it, at most 250
    // times 20 ms, about 5 seconds.
    for (int i = 0; i < 250 && !std::filesystem::exists(tree_.Path("var/run/dlphostdata.sock"));
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Declared before host_, so the tree is still there when the host object is destroyed.
  AgentTreeCopy tree_;
  TempDir scratch_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(CgctlExitStatus, EachAnswerAndEachFailureHasItsOwnStatus) {
  StartHost();
  // Before a policy the host leaves every reply untouched, and says why in its log.
  ToolRun early = Cgctl({"print", "--text", "PROJECT-ORCHID", "--json"});
  // Must run before the policy is pushed: the same kind of text gets status 1 afterwards, but here
  // the host has nothing to decide with and the status is 3.
  EXPECT_EQ(early.status, 3) << early.out << early.err;
  EXPECT_NE(
      early.out.find(
          R"("scanned":false,"reason":"[dlp][channelguard][print] failed to get the policy engine.")"),
      std::string::npos)
      << early.out;

  ToolRun policy =
      Cgctl({"policy", std::string(CG_SOURCE_DIR) + "/docs/examples/demo-policy.json"});
  ASSERT_EQ(policy.status, 0) << policy.err;
  // The cases below expect decisions, so they wait until the host has logged that the policy is in
  // force.
  ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();

  const std::string clean = scratch_.Write("agenda.txt", "Agenda for Monday: budget review.\n");
  const std::string secret =
      scratch_.Write("orchid.txt", "Status of PROJECT-ORCHID, do not share.\n");
  // Status 1 stands both for a block and for a file cgctl cannot use. The streams tell them apart:
  // a block prints its answer on stdout and leaves stderr empty, a failure does the reverse.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // the first line printed; nullptr: nothing on stdout
    const char* err;  // a part of the one line on stderr; nullptr: nothing there
  } cases[] = {
      {"pass", {"print", "--text", "Agenda for Monday"}, 0, "pass", nullptr},
      {"block", {"print", "--text", "about PROJECT-ORCHID"}, 1, "block", nullptr},
      {"pass of a file", {"print", "--file", clean}, 0, "pass", nullptr},
      {"block of a file", {"file-access", secret}, 1, "block", nullptr},
      {"unanswered: a client the host does not know",
       {"im", "--client", "NOSUCHCLIENT", "--message", "PROJECT-ORCHID"},
       3,
       "unanswered",
       nullptr},
      {"missing file",
       {"print", "--file", scratch_.Sub("nonexistent.doc")},
       1,
       nullptr,
       "cannot read "},
      {"missing policy file", {"policy", scratch_.Sub("none.json")}, 1, nullptr, "No such file"},
      {"folder instead of a file", {"file-access", scratch_.path()}, 1, nullptr, "Is a directory"},
      {"usage: no command", {}, 4, nullptr, "(try 'cgctl --help')"},
      {"usage: unknown option", {"print", "--text", "x", "--colour"}, 4, nullptr, "--colour"},
      {"host down",
       {"--socket", scratch_.Sub("gone.sock"), "print", "--text", "x"},
       5,
       nullptr,
       "cannot reach the host"},
      {"refused: another session's object",
       {"--session", "200", "print", "--text", "x"},
       6,
       nullptr,
       "refused by the host"},
  };
  for (const Case& c : cases) {
    ToolRun run = Cgctl(c.args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.out << run.err;
    if (c.out != nullptr) {
      // Compares the whole of stdout, so text after the answer fails the case as well.
      EXPECT_EQ(run.out, std::string(c.out) + "\n") << c.name;
    } else {
      EXPECT_EQ(run.out, "") << c.name;
    }
    if (c.err != nullptr) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
      // The first newline must also be the last character: "a\nb\n" has its first at 1 but ends at
      // 3, and fails. Empty text would make both sides npos, which the check before this one rules
      // out.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line\n" << run.err;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }

  ToolRun scanned = Cgctl({"print", "--file", secret, "--json"});
  EXPECT_EQ(scanned.status, 1);
  EXPECT_NE(scanned.out.find(R"("scanned":true)"), std::string::npos) << scanned.out;
  // The status is 1 here as for the blocked file above, so only the scanned field separates a
  // decision from a file that was never read.
  ToolRun missing = Cgctl({"print", "--file", scratch_.Sub("nonexistent.doc"), "--json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(R"("scanned":false)"), std::string::npos) << missing.out;

  // Above the big-file limit a document passes unscanned, and --json says so.
  ASSERT_EQ(RunTool(tree_, "dlpagent", {"settings", "set", "big_file_limit", "10"}), "");
  // The file holds 40 bytes against a limit of 10. It was blocked with status 1 above and now gets
  // 0, which is why this step comes after the checks that need its content scanned.
  ToolRun big = Cgctl({"print", "--file", secret, "--json"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_NE(
      big.out.find(
          R"("scanned":false,"reason":"[dlp][channelguard][fileacess] it is a big file,pass.")"),
      std::string::npos)
      << big.out;
  // The fixture has no TearDown, so the host's own exit status is checked here.
  EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
}

// Calls no StartHost, so these options have to answer without a socket to connect to.
TEST_F(CgctlExitStatus, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    // A part of stdout, not the whole: the help text may grow around it. The version row joins
    // CG_VERSION to its neighbours as string literals, so it also pins the newline after the
    // number.
    const char* out;
  } cases[] = {
      {{"--help"}, "usage: cgctl"},
      {{"-h"}, "usage: cgctl"},
      {{"print", "--help"}, "exit status: 0 pass"},
      {{"--version"}, "cgctl " CG_VERSION "\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = Cgctl(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args[0] << ": " << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace cg::testing

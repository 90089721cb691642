// The real cgctl binary against a server on a real socket: what it prints, its exit status, and
// which object UUID and socket it picks by default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module/host/rpc_test_support.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

// Runs cgctl with `args`, the environment `env` (NAME=VALUE) on top of a clean one.
ToolRun RunCgctl(const TempDir& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
  // The tool sees these entries and nothing of the test's own environment. Session 5 decides the
  // default object UUID, and the root below the test folder keeps the default socket path inside
  // it.
  std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "CG_SESSION_ID=5",
                                      "CG_AGENT_ROOT=" + dir.Sub("tree")};
  // Appended, not merged: a name that is also in the list above would reach the tool twice.
  envText.insert(envText.end(), env.begin(), env.end());
  return RunToolBinary(CGCTL_BINARY, args, envText, dir);
}

class CgctlEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.Start());
    // The host's stand-in: print is blocked, file dispatch answers a hit, IM stays unanswered.
    m_fixture.target().SetAnswer([](uint32_t command, uint8_t* reply, uint32_t* replyLength) {
      // A one-way call brings no reply buffer. Commands without a branch below leave the buffer as
      // the tool filled it, which cgctl prints as unanswered.
      if (reply == nullptr) return;
      if (command == 1) reply[0] = 1;
      if (command == 2) reply[0] = 0;
      if (command == 7) {
        const std::string hit = R"({"fields":[{"name":"severity_name","value":"high"}]})";
        // Copied without a NUL, so the bytes after the JSON keep the tool's fill; a buffer too
        // small for it stays untouched.
        if (hit.size() <= *replyLength) std::memcpy(reply, hit.data(), hit.size());
      }
    });
  }
  ToolRun Cgctl(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // The socket option has to stand before the subcommand, hence the insert at the front.
    args.insert(args.begin(), {"--socket", m_fixture.socketPath()});
    return RunCgctl(m_fixture.dir(), args, env);
  }

  ServerFixture m_fixture;
};

TEST_F(CgctlEndToEnd, PrintsTheDecisionWord) {
  ToolRun print = Cgctl({"print", "--text", "secret"});
  EXPECT_EQ(print.status, 1) << print.err;
  EXPECT_EQ(print.out, "block\n");
  ToolRun access = Cgctl({"file-access", m_fixture.dir().Write("a.txt", "a")});
  EXPECT_EQ(access.status, 0) << access.err;
  EXPECT_EQ(access.out, "pass\n");
  ToolRun im = Cgctl({"im", "--client", "QQ", "--message", "hi"});
  EXPECT_EQ(im.status, 3);
  EXPECT_EQ(im.out, "unanswered\n");

  // Calls are recorded in the order of the three runs above, so index 0 is the print.
  auto calls = m_fixture.target().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, 1u);
  EXPECT_NE(calls[0].first.find(R"("source_file":"NO FILE")"), std::string::npos);
  // Six characters as UTF-16LE make 12 bytes; the explicit length keeps the string from ending at
  // the first zero byte.
  EXPECT_EQ(calls[0].second, std::string("s\0e\0c\0r\0e\0t\0", 12));
  // The two reply bytes arrive prefilled, which lets the tool tell an untouched buffer from a
  // pass, whose first byte is 0.
  EXPECT_EQ(calls[0].replyIn, "\xA5\xA5");
}

TEST_F(CgctlEndToEnd, PrintsTheDispatchReplyTextAndJson) {
  ToolRun dispatch = Cgctl({"dispatch", m_fixture.dir().Write("f.pdf", "%PDF")});
  EXPECT_EQ(dispatch.status, 1) << dispatch.err;  // a hit
  EXPECT_EQ(dispatch.out, "{\"fields\":[{\"name\":\"severity_name\",\"value\":\"high\"}]}\n");
  ToolRun json = Cgctl({"print", "--file", m_fixture.dir().Write("x.doc", "x"), "--json"});
  // The decision is the first reply byte, 1, while the reply length covers both bytes.
  EXPECT_EQ(json.out,
            "{\"procedure\":\"Command1\",\"command\":1,\"status\":0,\"answered\":true,"
            "\"scanned\":true,\"reply_length\":2,\"decision\":1,\"answer\":\"block\"}\n");
  ToolRun oneway = Cgctl({"raw", "1", "--oneway", "--request", "{}"});
  EXPECT_EQ(oneway.out, "sent\n");
  // Dispatch, print and raw make three calls, so index 2 is the one-way call, which must arrive
  // with a null reply.
  ASSERT_EQ(m_fixture.target().CallCount(), 3u);
  EXPECT_TRUE(m_fixture.target().Calls()[2].replyNull);
}

TEST_F(CgctlEndToEnd, DefaultObjectUuidIsTheCallersSession) {
  // CG_SESSION_ID=5: the session-5 UUID, which the server registered.
  EXPECT_EQ(Cgctl({"raw", "4"}).status, 3);  // completed, left unanswered
  ToolRun other = Cgctl({"--session", "7", "raw", "4"});
  EXPECT_EQ(other.status, 6);
  EXPECT_NE(other.err.find("object UUID not registered (1753)"), std::string::npos) << other.err;
  EXPECT_EQ(Cgctl({"--session", "0", "raw", "4"}).status, 3);
  // The session 7 call was refused before it reached the target; only the default and the session
  // 0 calls count.
  EXPECT_EQ(m_fixture.target().CallCount(), 2u);
}

TEST_F(CgctlEndToEnd, UnreachableHostIsReportedClearly) {
  ToolRun run = RunCgctl(m_fixture.dir(),
                         {"--socket", m_fixture.dir().Sub("gone.sock"), "print", "--text", "x"});
  // A failed connection exits with 5 and a wrong command line with 4, so scripts can tell them
  // apart; neither prints a decision.
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot reach the host at " + m_fixture.dir().Sub("gone.sock")),
            std::string::npos)
      << run.err;
  ToolRun usage = RunCgctl(m_fixture.dir(), {"print"});
  EXPECT_EQ(usage.status, 4);
  EXPECT_NE(usage.err.find("(try 'cgctl --help')"), std::string::npos) << usage.err;
}

TEST(CgctlSocketDefault, SocketComesFromTheEnvironmentOrTheTreesRuntimeFolder) {
  TempDir dir;
  // Declared before the server that holds its address, so it is destroyed after it.
  RecordingTarget target;
  host::RpcServerHost server(&target);
  server.AddObjectUuid(std::string_view(kSessionUuid5));
  server.SetSocketPath(dir.Sub("tree/var/run/dlphostdata.sock"));  // the tree's default
  ASSERT_TRUE(server.Start() && server.WaitUntilListening(std::chrono::seconds(10)));
  EXPECT_EQ(RunCgctl(dir, {"raw", "4"}).status, 3);
  // The variable wins over the tree's default: nothing listens at this path, so the tool exits
  // with 5 although the server is up, and the call count stays at 1.
  EXPECT_EQ(RunCgctl(dir, {"raw", "4"}, {"CG_SOCKET=" + dir.Sub("elsewhere.sock")}).status, 5);
  EXPECT_EQ(target.CallCount(), 1u);
}

}  // namespace
}  // namespace cg::testing

// Who may change the installed host's policy, and that no push, restart or damaged file leaves it
// without one: each case runs the real host and pushes over its socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rpcclient/cg_rpc_client.h"
#include "tests/system/HostProcess.h"
#include "tests/system/SecondAccount.h"

namespace cg::testing {
namespace {

// Log line the tests wait for before using a new host; they wait for the socket separately.
constexpr const char* kLoaded = "dlphostdata loaded channelguardmod.";
constexpr const char* kPushFailed = "the initialization policy was failed.";

std::string EnvelopePath() {
  return std::string(CG_SOURCE_DIR) + "/docs/examples/envelopes/print-confidential.json";
}

std::string SocketOf(const AgentTreeCopy& tree) { return tree.Path("var/run/dlphostdata.sock"); }

// Sends command 10001 with `envelope`; answers the RPC result (0, or the host's refusal status).
int Push(const AgentTreeCopy& tree, const std::string& envelope) {
  // Each push opens its own connection and closes it again, so no session carries over from one
  // account or case to the next. -1000 stands for a client that could not be created, apart from
  // the results the tests expect, 0 and 5.
  cg_rpc_client* client = cg_rpc_client_create(SocketOf(tree).c_str(), nullptr, 60000, nullptr);
  if (client == nullptr) return -1000;
  // The filler byte is neither 0 nor 1, so a reply the host never wrote cannot be mistaken for a
  // decision.
  std::string reply(2, '\xA5');
  uint32_t length = 2;
  const int result = cg_rpc_command1(client, 10001, envelope.data(), uint32_t(envelope.size()),
                                     nullptr, 0, reply.data(), &length);
  cg_rpc_client_destroy(client);
  return result;
}

// Returns the decision word the tool prints, such as "block" or "unanswered". Tests use it to see
// which policy is enforced, apart from what the log or the status says.
std::string PrintText(const AgentTreeCopy& tree, const std::string& text) {
  return RunTool(tree, "cgctl", {"print", "--text", text, "--title", "memo"});
}

// An envelope with the given content policy text (escaped as a JSON text).
std::string EnvelopeWith(const std::string& contentPolicyJsonText) {
  // The argument goes in unquoted after "json":, so it has to bring its own quotes and escapes.
  // The rule name r_marking in the action list matches the one used by the broken policy below.
  return R"({"namemap":[],"act":[{"strrulename":"r_marking","actionlist":[{"iaciontype":3,"strcontext":"no"}]}],)"
         R"("jsonidentity":"","json":)" +
         contentPolicyJsonText + "}";
}

// The tree's folders may be passed by other accounts (the socket itself is open to all).
void OpenTheWayToTheSocket(const AgentTreeCopy& tree) {
  for (const std::string& folder : {tree.dir().path(), tree.Path("var"), tree.Path("var/run")}) {
    ::chmod(folder.c_str(), 0755);
  }
}

// Goes from refusal to permission with the same account and the same host, so the policy_writers
// setting is what makes the difference.
TEST(PolicyLock, OnlyTheAgentsAccountsMayPush) {
  SecondAccount account("cgt14push");
  if (!account.made()) GTEST_SKIP() << "needs root to add a second account";
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  OpenTheWayToTheSocket(tree);

  ASSERT_EQ(Push(tree, ReadFile(EnvelopePath())), 0);  // root
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();
  EXPECT_EQ(PrintText(tree, "This memo is confidential."), "block");

  // The second account may print (a hook), but its push (clearing the policy) is refused.
  const std::string clearing = EnvelopeWith(R"("")");
  // The lambda runs as the second account and reports through its result: 0 when the host answered
  // 5, its refusal status, and 1 for anything else.
  EXPECT_EQ(account.Run([&] { return Push(tree, clearing) == 5 ? 0 : 1; }), 0);
  EXPECT_TRUE(host.WaitForLog("policy push refused, access denied: uid=" +
                              std::to_string(account.uid()) + " (" + account.name() + ")"))
      << tree.Log();
  // Calls command 1 directly as the second account, which shows that the refusal above concerns
  // the push and not the connection.
  EXPECT_EQ(account.Run([&] {
    cg_rpc_client* client = cg_rpc_client_create(SocketOf(tree).c_str(), nullptr, 60000, nullptr);
    std::string request = R"({"source_file":"NO FILE"})";
    // "confidential" with a zero byte after each letter, UTF-16LE: 12 letters make 24 bytes. The
    // length is given because the string would otherwise end at the first zero.
    std::string text = std::string("c\0o\0n\0f\0i\0d\0e\0n\0t\0i\0a\0l\0", 24);
    std::string reply(2, '\xA5');
    uint32_t length = 2;
    int r = cg_rpc_command1(client, 1, request.data(), uint32_t(request.size()), text.data(),
                            uint32_t(text.size()), reply.data(), &length);
    cg_rpc_client_destroy(client);
    // Both parts count: the call has to succeed and the first reply byte has to be 1, the block
    // decision.
    return r == 0 && reply[0] == 1 ? 0 : 1;
  }),
            0);
  // The refused push must have left the first policy enforced, not merely have returned an error.
  EXPECT_EQ(PrintText(tree, "This memo is confidential."), "block");

  // Named in policy_writers, by account or by group, the same push goes through.
  struct Case {
    const char* name;
    std::string writers;
  } cases[] = {{"account name", account.name()},
               {"account number", "nobody, " + std::to_string(account.uid())},
               {"group", "%" + account.name()}};
  // Each pass appends another [dlp] section while the host keeps running, so the push that follows
  // also shows that the setting takes effect without a restart. The forms tried are a plain name,
  // a number in a comma-separated list, and a group marked with %.
  for (const auto& c : cases) {
    std::ofstream(tree.Path("conf/agent.conf"), std::ios::app)
        << "\n[dlp]\npolicy_writers = " << c.writers << "\n";
    EXPECT_EQ(account.Run([&] { return Push(tree, ReadFile(EnvelopePath())); }), 0) << c.name;
  }
  // The push refused earlier now succeeds, and the next check sees its effect: the memo that was
  // blocked goes unanswered.
  EXPECT_EQ(account.Run([&] { return Push(tree, clearing); }), 0);
  EXPECT_EQ(PrintText(tree, "This memo is confidential."), "unanswered");
  EXPECT_EQ(host.Stop(), 0);
}

TEST(PolicyLock, MalformedPushesKeepABlockingPolicyBlocking) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  ASSERT_EQ(Push(tree, ReadFile(EnvelopePath())), 0);
  // Without this check the loop below could not tell a policy that was kept from one that never
  // blocked.
  ASSERT_EQ(PrintText(tree, "This memo is confidential."), "block");

  const std::string good = ReadFile(EnvelopePath());
  struct Case {
    const char* name;
    std::string envelope;
    // Part of the refusal message, looked for in the host's log and in the status output.
    const char* reason;
  } cases[] = {
      {"not JSON", R"({"json": "garbage")", "the envelope is not JSON"},
      {"no jsonidentity", R"({"namemap":[],"act":[],"json":"{}"})", "lacks \"jsonidentity\""},
      {"act of the wrong type", R"({"namemap":[],"act":{"a":1},"json":"{}","jsonidentity":""})",
       "\"act\" that is not"},
      {"namemap of the wrong type", R"({"namemap":7,"act":[],"json":"{}","jsonidentity":""})",
       "\"namemap\" that is not"},
      {"inner JSON broken",
       EnvelopeWith(R"("{\"version\": 1, \"name\": \"broken\", \"rules\": [{\"name\": )"
                    R"(\"r_marking\", \"type\": \"keyword\"")"),
       "the content policy does not compile"},
      {"inner JSON nested 100,000 deep",
       EnvelopeWith("\"" + std::string(100000, '[') + std::string(100000, ']') + "\""),
       "the content policy does not compile"},
      {"envelope nested 300,000 deep",
       R"({"namemap":)" + std::string(300000, '[') + std::string(300000, ']') +
           R"(,"act":[],"json":"{}","jsonidentity":""})",
       "nested deeper than 64 levels"},
      {"60 MiB of spaces", std::string(60u << 20, ' '), "the envelope is not JSON"},
  };
  // The cases share one host on purpose: each bad push meets a host that has already refused the
  // ones before it and must still enforce the good policy. The largest envelope is 60 << 20, or
  // 62,914,560 spaces.
  for (const auto& c : cases) {
    // 0 here means that the host took the command, not that it accepted the policy. A bad envelope
    // shows up in the log and the status, unlike a refused account, which gets 5 as the result.
    EXPECT_EQ(Push(tree, c.envelope), 0) << c.name;
    EXPECT_EQ(PrintText(tree, "This memo is confidential."), "block") << c.name;
    const std::string log = tree.Log();
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.name;
    // The policy in force is still the good one; the refusal is on record.
    const std::string status = RunTool(tree, "dlpagent", {"policy", "status"});
    EXPECT_NE(status.find("policy in force: print_confidential (version 1)"), std::string::npos)
        << c.name << "\n"
        << status;
    EXPECT_NE(status.find(c.reason), std::string::npos) << c.name << "\n" << status;
  }
  EXPECT_NE(tree.Log().find(kPushFailed), std::string::npos);
  EXPECT_EQ(good, ReadFile(EnvelopePath()));
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
}

TEST(PolicyLock, CgctlPolicyPrintsTheOutcome) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  const std::string broken = tree.dir().Write("broken.json", R"({"json": "garbage")");
  const std::string cleared = tree.dir().Write("cleared.json", EnvelopeWith(R"("")"));
  struct Case {
    const char* name;
    std::string file;
    std::string output;
    int status;
  } cases[] = {
      {"loads", EnvelopePath(), "loaded print_confidential", 0},
      {"does not parse", broken, "refused: the envelope is not JSON", 1},
      {"clears", cleared, "loaded (no content policy)", 0},
  };
  for (const auto& c : cases) {
    // Starts at -1, a value no case expects, so a status that was never filled in fails the
    // comparison.
    int status = -1;
    const std::string out = RunTool(tree, "cgctl", {"policy", c.file}, &status);
    // rfind with position 0 matches at the very start or not at all, so this tests a prefix and
    // leaves room for further detail in the output.
    EXPECT_EQ(out.rfind(c.output, 0), 0u) << c.name << ": " << out;
    EXPECT_EQ(status, c.status) << c.name;
  }
  EXPECT_EQ(host.Stop(), 0);
}

TEST(PolicyLock, ARestartEnforcesTheLastGoodPolicyWithoutAPush) {
  AgentTreeCopy tree;
  {
    // The block ends the first host before the second one starts on the same tree.
    HostProcess host(tree);
    ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
    ASSERT_TRUE(WaitForSocket(tree));
    ASSERT_EQ(Push(tree, ReadFile(EnvelopePath())), 0);
    ASSERT_EQ(Push(tree, R"({"json": "garbage")"), 0);  // refused: not what is kept
    ASSERT_EQ(PrintText(tree, "This memo is confidential."), "block");
    // SIGKILL cannot be handled, so the host gets no chance to save anything on the way out: the
    // policy must have been stored when it was pushed. The expected status is 128 + 9 = 137.
    EXPECT_EQ(host.StopWith(SIGKILL), 128 + SIGKILL);
  }
  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("var/policy/policy.json").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and set-id bits, so 0600 means read
  // and write for the owner and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A killed process cannot remove its socket file. With the old one gone, a socket at this path
  // has to come from the second host.
  std::filesystem::remove(SocketOf(tree));

  HostProcess again(tree);
  // The text stops before the digest, so the test does not depend on its value.
  ASSERT_TRUE(again.WaitForLog("restored the stored policy print_confidential (sha256 "))
      << tree.Log();
  ASSERT_TRUE(WaitForSocket(tree));
  EXPECT_EQ(PrintText(tree, "This memo is confidential."), "block");
  const std::string status = RunTool(tree, "dlpagent", {"policy", "status"});
  EXPECT_NE(status.find("source:    restored"), std::string::npos) << status;
  EXPECT_EQ(again.Stop(), 0);
}

// A host that cannot use its stored policy must still start and serve, and report having none
// instead of enforcing doubtful content.
TEST(PolicyLock, ADamagedStoredPolicyIsRefusedAndSaidSo) {
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  } cases[] = {
      {"not JSON", "{\"format\":1,\"envelope\":", "is damaged: not JSON"},
      {"digest does not match", R"({"format":1,"pushed_at":"x","sha256":"00","envelope":"{}"})",
       "does not match its SHA-256"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case, with the damaged file in place before the host starts, since the
    // stored policy is read at startup.
    AgentTreeCopy tree;
    tree.dir().Write("var/policy/policy.json", c.content);
    HostProcess host(tree);
    ASSERT_TRUE(host.WaitForLog("the stored policy was refused")) << c.name << tree.Log();
    ASSERT_TRUE(WaitForSocket(tree));
    EXPECT_NE(tree.Log().find(c.reason), std::string::npos) << c.name;
    EXPECT_EQ(PrintText(tree, "This memo is confidential."), "unanswered") << c.name;
    const std::string status = RunTool(tree, "dlpagent", {"policy", "status"});
    EXPECT_NE(status.find("policy in force: none"), std::string::npos) << status;
    EXPECT_NE(status.find(c.reason), std::string::npos) << status;
    EXPECT_EQ(host.Stop(), 0);
  }
}

TEST(PolicyLock, TheEnginesMessagesReachTheHostsLog) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  // A compiler error is the refusal's reason; a compiler warning comes through the engine's sink.
  const std::string unknownType = tree.dir().Write(
      "unknown-type.json",
      EnvelopeWith(R"("{\"version\": 1, \"name\": \"p\", \"rules\": [{\"name\": \"r\", )"
                   R"(\"type\": \"telepathy\"}], \"targets\": []}")"));
  int status = -1;
  const std::string out = RunTool(tree, "cgctl", {"policy", unknownType}, &status);
  EXPECT_EQ(status, 1) << out;
  // The message leads to the fault by its path: rules[0].type is the type "telepathy" of the first
  // rule.
  EXPECT_NE(
      out.find("refused: the content policy does not compile: rules[0].type: unknown rule type"),
      std::string::npos)
      << out;
  EXPECT_TRUE(host.WaitForLog("rules[0].type: unknown rule type")) << tree.Log();

  const std::string unusedRule = tree.dir().Write(
      "unused-rule.json",
      EnvelopeWith(
          R"("{\"version\": 1, \"name\": \"p\", \"rules\": [)"
          R"({\"name\": \"r_used\", \"type\": \"keyword\", \"keywords\": [\"confidential\"]}, )"
          R"({\"name\": \"r_spare\", \"type\": \"keyword\", \"keywords\": [\"spare\"]}], )"
          R"(\"targets\": [{\"name\": \"t\", \"severity\": 1, \"condition\": \"r_used\"}]}")"));
  // r_spare appears in no target's condition, since t names r_used alone. That earns a warning,
  // not a refusal, so the policy still loads.
  EXPECT_EQ(RunTool(tree, "cgctl", {"policy", unusedRule}), "loaded p");
  EXPECT_TRUE(
      host.WaitForLog("[dlp][channelguard][engine] policy rule \"r_spare\" is named by no target"))
      << tree.Log();
  EXPECT_EQ(host.Stop(), 0);
}

TEST(PolicyLock, TheLogHoldsNeitherMessagesNorPolicies) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  ASSERT_EQ(RunTool(tree, "cgctl", {"policy", DemoPolicyPath()}), "loaded demo_policy");
  EXPECT_EQ(RunTool(tree, "cgctl",
                    {"im", "--client", "QQ", "--message", "meet at the PROJECT-ORCHID lab"}),
            "block");
  // The searches below expect text to be absent and would pass on a log written too early, so the
  // message's own entry has to arrive first.
  ASSERT_TRUE(host.WaitForLog("receive message content: "));
  const std::string log = tree.Log();
  EXPECT_EQ(log.find("meet at the"), std::string::npos) << log;
  EXPECT_EQ(log.find("whole_word"), std::string::npos) << log;  // a word of the policy text
  // The entry describes the message by size and digest: "meet at the PROJECT-ORCHID lab" is 30
  // bytes.
  EXPECT_NE(log.find("receive message content: 30 bytes, sha256 "), std::string::npos) << log;
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace cg::testing

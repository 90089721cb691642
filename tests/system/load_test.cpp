// The installed host under load: 1234 calls at once across the channels while the policy is pushed
// again every 100 ms. Every call is answered, each with the decision a quiet run gives, and no
// temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rpcclient/cg_rpc_client.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

using namespace std::string_literals;

// With ten requests shared out by index modulo ten, 1234 calls give the first four requests 124
// calls each and the other six 123.
constexpr int kConcurrentCalls = 1234;

// One request a hook could send, and its answer.
struct Request {
  const char* name;
  int32_t command;
  std::string first;
  std::string second;
  // Bytes of buffer offered for the reply. Two are enough where only the first byte is compared;
  // the dispatch request raises it to 4096 because its reply is text.
  uint32_t replySize = 2;
};

struct Answer {
  int result = 0;
  std::string reply;
  bool operator==(const Answer& o) const { return result == o.result && reply == o.reply; }
};

// Reduces a raw reply to the part that can be compared between runs, so the quiet run and the
// loaded run must both go through here.
Answer Call(cg_rpc_client* client, const Request& r) {
  Answer a;
  // The filler is neither 0 nor 1, so a byte that was never written cannot pass for a decision.
  std::string reply(r.replySize, '\xA5');
  // Goes in as the buffer's capacity and is read back as the length of the reply.
  uint32_t length = r.replySize;
  a.result = cg_rpc_command1(client, r.command, r.first.data(), uint32_t(r.first.size()),
                             r.second.data(), uint32_t(r.second.size()), reply.data(), &length);
  reply.resize(length);
  // Command 7 answers text, kept up to its first NUL, or whole when there is none. For the others
  // only the first byte counts, and an empty reply stays empty.
  a.reply = r.command == 7 ? reply.substr(0, reply.find('\0')) : reply.substr(0, 1);
  return a;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Must happen before the test body starts the host, since a child process takes its limits at
    // creation.
    limit.rlim_cur = limit.rlim_max;  // the host inherits it: a connection each
    setrlimit(RLIMIT_NOFILE, &limit);
    // Three descriptors per call makes 3702; with a lower hard limit the test is skipped, not
    // failed.
    if (limit.rlim_cur < 3 * kConcurrentCalls) GTEST_SKIP() << "too few file descriptors";
  }
};

TEST_F(LoadTest, ConcurrentCallsUnderPolicyReloadsDecideAsAQuietRun) {
  AgentTreeCopy tree;
  // The temporary stream closes at the end of this statement, so the setting is on disk before the
  // host starts.
  std::ofstream(tree.Path("conf/agent.conf"), std::ios::app)
      << "\n[dlp]\nscan_channel = FILE_DISPATCH\n";
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog("dlphostdata loaded channelguardmod.")) << host.Stderr();
  const std::string socket = tree.Path("var/run/dlphostdata.sock");
  // Waits up to 200 x 20 ms, about 4 seconds, for the socket to appear.
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This one client is shared by the reloader and all callers, so it may be destroyed only after
  // they are joined.
  cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), nullptr, 60000, nullptr);
  ASSERT_NE(client, nullptr);

  const std::string envelope = ReadFile(DemoPolicyPath());
  ASSERT_EQ(Call(client, {"policy", 10001, envelope, ""}).result, 0);
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();

  const std::string marked = tree.dir().Write("plan.txt", "Strategy 2027, PROJECT-ORCHID\n");
  const std::string clean = tree.dir().Write("menu.txt", "Lunch menu\n");
  // The checks below pick answers by position (0, 1, 4, 7 and 9), so a request inserted in the
  // middle shifts them.
  const std::vector<Request> requests = {
      {"print marked", 1, R"({"source_file":"NO FILE","dest_file":"memo"})",
       Utf16Le("a PROJECT-ORCHID memo")},
      {"print clean", 1, R"({"source_file":"NO FILE","dest_file":"agenda"})",
       Utf16Le("Agenda for Monday")},
      {"print warned", 1, R"({"source_file":"NO FILE"})",
       Utf16Le("questions to carol@example.com")},
      {"print document", 1, R"({"source_file":")" + marked + R"("})", ""},
      {"copy marked", 2, R"({"source_file":")" + marked + R"(","process_name":"explorer.exe"})",
       ""},
      {"copy clean", 2, R"({"source_file":")" + clean + R"(","process_name":"explorer.exe"})", ""},
      {"burn marked", 3, R"({"source_file":")" + marked + R"(","process_name":"burner.exe"})", ""},
      {"im marked", 6, R"({"channelitem_id":31,"CHANNEL_NAME":"QQ"})",
       Utf16Le("it is PROJECT-ORCHID")},
      {"im clean", 6, R"({"channelitem_id":32,"CHANNEL_NAME":"WEIXIN"})",
       Utf16Le("lunch at noon?")},
      {"dispatch marked", 7, R"({"source_file":")" + marked + R"(","process_name":"sender.exe"})",
       "", 4096},
  };

  // The quiet run: one call at a time, each well apart from the last call of its file (the
  // file-access channel answers a repeat within a second from memory).
  std::vector<Answer> expected;
  for (const auto& r : requests) {
    expected.push_back(Call(client, r));
    ASSERT_EQ(expected.back().result, 0) << r.name;
  }
  EXPECT_EQ(expected[0].reply, "\x01");
  // The s suffix keeps the NUL: a plain literal would compare as an empty string.
  EXPECT_EQ(expected[1].reply, "\x00"s);
  EXPECT_EQ(expected[4].reply, "\x01");
  EXPECT_EQ(expected[7].reply, "\x01");
  EXPECT_NE(expected[9].reply.find("matchrule_name"), std::string::npos) << expected[9].reply;

  std::atomic<bool> loading{true};
  std::atomic<int> reloads{0};
  std::thread reloader([&] {
    while (loading) {
      if (Call(client, {"policy", 10001, envelope, ""}).result == 0) ++reloads;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Sized up front so that each thread writes only its own element, without a lock or a
  // reallocation.
  std::vector<Answer> answers(kConcurrentCalls);
  std::vector<std::thread> callers;
  std::atomic<int> ready{0};
  for (int i = 0; i < kConcurrentCalls; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    callers.emplace_back([&, i] {
      ++ready;
      while (ready < kConcurrentCalls) std::this_thread::yield();  // all start together
      answers[size_t(i)] = Call(client, requests[size_t(i) % requests.size()]);
    });
  }
  for (auto& t : callers) t.join();
  // Cleared only after the callers are joined, so that reloads go on until the last call is
  // answered.
  loading = false;
  reloader.join();
  EXPECT_GT(reloads.load(), 0);

  int mismatches = 0;
  for (int i = 0; i < kConcurrentCalls; ++i) {
    const Request& r = requests[size_t(i) % requests.size()];
    if (!(answers[size_t(i)] == expected[size_t(i) % requests.size()])) {
      // Prints the first five mismatches in detail but counts them all.
      if (++mismatches <= 5) {
        ADD_FAILURE() << r.name << ": result " << answers[size_t(i)].result << " ("
                      << cg_rpc_error_text(answers[size_t(i)].result) << "), reply '"
                      << answers[size_t(i)].reply << "'";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);

  cg_rpc_client_destroy(client);
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  // Nothing of the calls stays in the module's temporary folders.
  std::error_code ec;
  const std::string temp = tree.Path("var/appdata/common/dlptemp");
  size_t left = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(temp, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++left;
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace cg::testing

// What one hostile or stuck caller cannot do to the installed host: hold every connection, or keep
// it from stopping.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rpcclient/cg_rpc_client.h"
#include "tests/system/HostProcess.h"
#include "tests/system/SecondAccount.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoaded = "dlphostdata loaded channelguardmod.";

int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A print of `text` through a client of its own; answers the reply byte, or -1 when the call
// failed (the RPC result in *result).
int PrintText(const std::string& socket, const std::string& text, int* result = nullptr) {
  cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), nullptr, 30000, nullptr);
  if (client == nullptr) return -1;
  const std::string request = R"({"source_file":"NO FILE","dest_file":"memo"})";
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::string reply(2, '\xA5');
  uint32_t length = 2;
  const int r = cg_rpc_command1(client, 1, request.data(), uint32_t(request.size()), wide.data(),
                                uint32_t(wide.size()), reply.data(), &length);
  cg_rpc_client_destroy(client);
  if (result != nullptr) *result = r;
  return r == 0 ? uint8_t(reply[0]) : -1;
}

TEST(HostEndurance, OneAccountsIdleConnectionsLeaveRoomForTheOthers) {
  SecondAccount hoarder("cgt14hold");
  SecondAccount other("cgt14call");
  if (!hoarder.made() || !other.made()) GTEST_SKIP() << "needs root to add two accounts";
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  for (const std::string& folder : {tree.root(), tree.Path("var"), tree.Path("var/run")}) {
    ::chmod(folder.c_str(), 0755);
  }
  ASSERT_EQ(RunTool(tree, "cgctl", {"policy", DemoPolicyPath()}), "loaded demo_policy");
  const std::string socket = tree.Path("var/run/dlphostdata.sock");

  // The hoarder opens 4,200 connections and keeps them idle while the other account calls.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::thread hoarding([&] {
    hoarder.Run([&] {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<int> fds;
      for (int i = 0; i < 4200; ++i) {
        const int fd = ConnectTo(socket);
        if (fd >= 0) fds.push_back(fd);
      }
      const char count = fds.size() == 4200 ? 'y' : 'n';
      (void)!::write(ready[1], &count, 1);
      char go;
      (void)!::read(release[0], &go, 1);
      // Its own new call is served too: an idle connection of its own made the room.
      const int answer = PrintText(socket, "Agenda for Monday");
      for (int fd : fds) ::close(fd);
      return answer == 0 ? 0 : 1;
    });
  });
  char connected = 0;
  ASSERT_EQ(::read(ready[0], &connected, 1), 1);
  EXPECT_EQ(connected, 'y');

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.Run([&] { return PrintText(socket, "a PROJECT-ORCHID memo"); }), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(host.WaitForLog("idle connection closed, the account is at its 64 connections, uid=" +
                              std::to_string(hoarder.uid())))
      << tree.Log().substr(0, 4000);
  (void)!::write(release[1], "g", 1);
  hoarding.join();
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_EQ(host.Stop(), 0);
}

// A message whose resident identity number asks the user to confirm, on its own client; the RPC
// result lands in *result.
std::thread MessageThatAsksTheUser(const AgentTreeCopy& tree, std::atomic<int>* result) {
  return std::thread([&tree, result] {
    cg_rpc_client* client = cg_rpc_client_create(tree.Path("var/run/dlphostdata.sock").c_str(),
                                                 nullptr, 120000, nullptr);
    const std::string request = R"({"channelitem_id":31,"CHANNEL_NAME":"QQ"})";
    std::string wide;
    for (char c : std::string("my id 11010519491231002X")) wide += std::string{c, '\0'};
    std::string reply(2, '\xA5');
    uint32_t length = 2;
    *result = cg_rpc_command1(client, 6, request.data(), uint32_t(request.size()), wide.data(),
                              uint32_t(wide.size()), reply.data(), &length);
    cg_rpc_client_destroy(client);
  });
}

TEST(HostEndurance, SigtermEndsTheHostWhileACallWaitsForAWindow) {
  AgentTreeCopy tree;
  // A notifier that takes the window and never answers: the call waits for it.
  std::filesystem::create_directories(tree.Path("var/popup"));
  const int notifier = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                tree.Path("var/popup/notifier.sock").c_str());
  ASSERT_EQ(::bind(notifier, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(notifier, 4), 0);

  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  ASSERT_TRUE(WaitForSocket(tree));
  ASSERT_EQ(RunTool(tree, "cgctl", {"policy", DemoPolicyPath()}), "loaded demo_policy");

  std::atomic<int> result{1};
  std::thread stuck = MessageThatAsksTheUser(tree, &result);
  // The window reached the notifier: the call is inside the module, waiting.
  const int window = ::accept(notifier, nullptr, nullptr);
  ASSERT_GE(window, 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  stuck.join();
  EXPECT_NE(result.load(), 0);  // the waiting caller got the transport's failure, not a decision
  ::close(window);
  ::close(notifier);
}

// `dlpagent notifier --terminal` of the tree on a pseudo-terminal of its own: the user's notifier
// as a user starts it.
class TerminalNotifier {
 public:
  explicit TerminalNotifier(const AgentTreeCopy& tree) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("CG_AGENT_ROOT", tree.root().c_str(), 1);
      const std::string dlpagent = tree.Path("bin/dlpagent");
      ::execl(dlpagent.c_str(), "dlpagent", "notifier", "--terminal", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TerminalNotifier() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Reads what its terminal shows until `text` appears; false after `limit`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      shown_.append(buffer, size_t(n));
    }
    return true;
  }
  bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& Shown() const { return shown_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string shown_;
};

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Stopping the host closes the window it still has open in the user's session, wherever it is
// shown, and the waiting caller gets the transport's failure.
TEST(HostEndurance, SigtermClosesTheWindowsTheHostStillHasOpen) {
  struct Case {
    const char* name;
    // Sets the tree up to show the window; answers the host's extra environment.
    std::function<std::vector<std::string>(AgentTreeCopy&)> prepare;
    // True once the window is open in front of the user.
    std::function<bool(AgentTreeCopy&)> shown;
    // True once the window is gone again.
    std::function<bool(AgentTreeCopy&)> gone;
  };
  std::unique_ptr<TerminalNotifier> notifier;
  const Case cases[] = {
      {"the user's notifier asks on its terminal",
       [&](AgentTreeCopy& tree) {
         notifier = std::make_unique<TerminalNotifier>(tree);
         EXPECT_TRUE(notifier->WaitFor("asking on this terminal")) << notifier->Shown();
         return std::vector<std::string>{};
       },
       [&](AgentTreeCopy&) { return notifier->WaitFor("[y/N] "); },
       [&](AgentTreeCopy&) {
         return notifier->WaitFor("closed: its library withdrew it") && notifier->Running();
       }},
      {"the host's own desktop dialog",
       [](AgentTreeCopy& tree) {
         // A dialog program that stays open until it is ended, and says who it is.
         const std::string folder = tree.Path("dialogs");
         std::filesystem::create_directories(folder);
         std::ofstream(folder + "/zenity")
             << "#!/bin/sh\necho $$ > " << folder << "/open.tmp && mv " << folder << "/open.tmp "
             << folder << "/open\nexec sleep 600\n";
         std::filesystem::permissions(folder + "/zenity", std::filesystem::perms::owner_all);
         const char* path = std::getenv("PATH");
         return std::vector<std::string>{"DISPLAY=:cg-test",
                                         "PATH=" + folder + ":" + (path ? path : "/usr/bin:/bin")};
       },
       [](AgentTreeCopy& tree) { return std::filesystem::exists(tree.Path("dialogs/open")); },
       [](AgentTreeCopy& tree) {
         pid_t pid = 0;
         std::ifstream(tree.Path("dialogs/open")) >> pid;
         return pid > 0 && ProcessGone(pid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTreeCopy tree;
    const std::vector<std::string> env = c.prepare(tree);
    HostProcess host(tree, env);
    ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
    ASSERT_TRUE(WaitForSocket(tree));
    ASSERT_EQ(RunTool(tree, "cgctl", {"policy", DemoPolicyPath()}), "loaded demo_policy");

    std::atomic<int> result{1};
    std::thread waiting = MessageThatAsksTheUser(tree, &result);
    bool shown = false;
    for (int i = 0; i < 500 && !shown; ++i) {
      shown = c.shown(tree);
      if (!shown) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(shown) << tree.Log().substr(0, 4000);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Stop(), 0) << host.Stderr();
    bool gone = false;
    while (!(gone = c.gone(tree)) && std::chrono::steady_clock::now() - start < 10s) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << (notifier ? notifier->Shown() : host.Stderr());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    waiting.join();
    EXPECT_NE(result.load(), 0);  // the waiting caller got the transport's failure, not a decision
    // The call that had the window finished its incident and the host stopped, not by force.
    EXPECT_NE(host.Stderr().find("dlphostdata: stopped"), std::string::npos) << host.Stderr();
    notifier.reset();
  }
}

}  // namespace
}  // namespace cg::testing

// The installed host when parts of the agent are missing or broken, or the host dies: it starts,
// logs what is missing, and still decides as far as what is left allows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// Starts the host on `tree`, pushes the example policy and waits until the socket answers.
void StartWithPolicy(const AgentTreeCopy& tree, HostProcess& host) {
  ASSERT_TRUE(host.WaitForLog("dlphostdata loaded channelguardmod.")) << host.Stderr();
  PushPolicyWhenReachable(tree, DemoPolicyPath());
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();
}

struct MissingPart {
  const char* name;
  const char* path;  // removed from the tree, or overwritten with garbage
  bool corrupt;
  const char* logLine;  // what the host says about it ("" when nothing)
};

TEST(HostFaults, MissingOrBrokenPartsLeaveDecisionsThatDoNotNeedThem) {
  const MissingPart cases[] = {
      {"send-count database library", "dlp/x86/SendTally.so", false, ""},
      {"report courier", "dlp/x86/ReportCourier.so", false, ""},
      {"popup library", "dlp/workflow/NoticeWinUi.so", false, ""},
      {"7-Zip codec library", "dlpsdk/x86/7z.so", false, "7z.dll Error:"},
      {"corrupt agent configuration", "conf/agent.conf", true, ""},
      {"corrupt registry store", "conf/registry.reg", true, ""},
      {"corrupt magic database", "conf/filetype/Magdir.mgc", true, ""},
      {"corrupt send-count database", "var/sendtally/grants.db", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTreeCopy tree;
    if (c.corrupt) {
      tree.dir().Write(c.path, "\x01\x02garbage\xFF[[");
    } else {
      ASSERT_TRUE(fs::remove(tree.Path(c.path)));
    }
    HostProcess host(tree);
    StartWithPolicy(tree, host);
    if (*c.logLine != '\0') EXPECT_NE(tree.Log().find(c.logLine), std::string::npos) << tree.Log();
    const std::string marked = tree.dir().Write("plan.txt", "Strategy 2027, PROJECT-ORCHID\n");
    const std::string clean = tree.dir().Write("menu.txt", "Lunch menu\n");
    EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "a PROJECT-ORCHID memo"}), "block");
    EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--file", clean}), "pass");
    EXPECT_EQ(RunTool(tree, "cgctl", {"file-access", marked}), "block");
    EXPECT_EQ(RunTool(tree, "cgctl", {"im", "--client", "QQ", "--message", "PROJECT-ORCHID"}),
              "block");
    // A rule that asks the user: without the popup library (or any answer) the window cannot be
    // shown, and the file is blocked.
    const std::string id = tree.dir().Write("hire.txt", "identity number 11010519491231002X\n");
    EXPECT_EQ(RunTool(tree, "cgctl", {"file-access", id}), "block");
    EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  }
}

TEST(HostFaults, AHostKilledMidScanRestartsOnItsTreeWithTheSpoolIntact) {
  AgentTreeCopy tree;
  {
    HostProcess host(tree);
    StartWithPolicy(tree, host);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "PROJECT-ORCHID " + std::to_string(i)}),
                "block");
    }
    // Scans of big marked documents are running when the host dies.
    std::string big(32 << 20, 'a');
    const std::string marking = " PROJECT-ORCHID ";
    for (size_t i = 1000; i < big.size(); i += 1 << 20) big.replace(i, marking.size(), marking);
    const std::string doc = tree.dir().Write("big.txt", big);
    std::vector<std::thread> printers;
    for (int i = 0; i < 6; ++i) {
      printers.emplace_back([&] { RunTool(tree, "cgctl", {"print", "--file", doc}); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Leftovers a dying host could leave: a scratch file listed for deletion at the next start.
    std::string scratch = tree.dir().Write("var/appdata/common/dlptemp/st0001/mail.doc", "x");
    std::ofstream(tree.Path("var/appdata/common/pending-delete.list"), std::ios::app)
        << scratch << "\n"
        << tree.Path("var/appdata/common/dlptemp/st0001") << "\n";
    EXPECT_EQ(host.StopWith(SIGKILL), 128 + SIGKILL);
    for (auto& t : printers) t.join();
  }
  const std::string before = RunTool(tree, "dlpagent", {"incidents", "list"});
  ASSERT_FALSE(before.empty());

  HostProcess again(tree);  // the stale socket of the killed host is replaced
  StartWithPolicy(tree, again);
  EXPECT_FALSE(fs::exists(tree.Path("var/appdata/common/dlptemp/st0001")));
  EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "PROJECT-ORCHID"}), "block");
  EXPECT_EQ(again.Stop(), 0) << again.Stderr();

  // Every spooled incident is whole: each one the list shows can be read back as JSON.
  std::istringstream lines(RunTool(tree, "dlpagent", {"incidents", "list"}));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++count;
    std::string id = line.substr(0, line.find(' '));
    std::string record = RunTool(tree, "dlpagent", {"incidents", "show", id});
    EXPECT_EQ(record.rfind("{", 0), 0u) << id << ": " << record.substr(0, 80);
    EXPECT_NE(record.find("\"fields\""), std::string::npos) << id;
  }
  EXPECT_GE(count, 6);
}

// What a host killed while it worked leaves (scratch copies of what it was scanning, the password
// test's files of earlier versions, half-written spool entries) goes when the next host starts,
// and the log says how much; the files of a running host are never taken for leftovers.
TEST(HostFaults, AHostKilledWhileItWorksLeavesNothingAfterTheRestart) {
  AgentTreeCopy tree;
  const std::string temp = tree.Path("var/appdata/common/dlptemp");
  const std::string extract = tree.Path("var/appdata/user/dlpExtract");
  const std::string spool = tree.Path("var/spool/incidents");
  {
    HostProcess host(tree);
    StartWithPolicy(tree, host);
    // Scans and incident writes are under way when the host dies.
    std::string big(16 << 20, 'a');
    const std::string marking = " PROJECT-ORCHID ";
    for (size_t i = 1000; i < big.size(); i += 1 << 20) big.replace(i, marking.size(), marking);
    const std::string doc = tree.dir().Write("big.txt", big);
    std::vector<std::thread> printers;
    for (int i = 0; i < 4; ++i) {
      printers.emplace_back([&] { RunTool(tree, "cgctl", {"print", "--file", doc}); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // What a death in the middle of each step leaves: a partial attachment copy, a decrypted
    // member of the password test, an incident entry and its copy folder not yet renamed.
    tree.dir().Write("var/appdata/common/dlptemp/stAb12Cd/attachment.txt", "the secret plan, half");
    tree.dir().Write("var/appdata/user/dlpExtract/2026_12_25_10_00_00_Xy34Zw_des.zz",
                     std::string(4096, 's'));
    tree.dir().Write("var/spool/incidents/.0123456789abcdef0123456789abcdef.json.tmp",
                     "{\"fields\": [");
    tree.dir().Write("var/spool/incidents/0123456789abcdef0123456789abcdef.d.tmp/0",
                     "the secret plan");
    // The hook's own folder is not the module's to clear.
    tree.dir().Write("var/appdata/common/dlptemp/OutlookDebug/mail9/body.txt", "hook's");
    EXPECT_EQ(host.StopWith(SIGKILL), 128 + SIGKILL);
    for (auto& t : printers) t.join();
  }
  // Leftovers are what is older than the new host: let a second pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  HostProcess again(tree);
  StartWithPolicy(tree, again);
  EXPECT_TRUE(again.WaitForLog("leftovers of an earlier run (")) << tree.Log();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(temp, ec)) {
    EXPECT_EQ(e.path().filename(), "OutlookDebug") << "left behind " << e.path();
  }
  EXPECT_TRUE(fs::exists(temp + "/OutlookDebug/mail9/body.txt"));
  EXPECT_FALSE(fs::exists(extract));
  for (const auto& e : fs::directory_iterator(spool, ec)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
        << "left behind " << name;
  }
  // The new host works as before.
  EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "PROJECT-ORCHID"}), "block");
  EXPECT_EQ(again.Stop(), 0) << again.Stderr();
}

// Connects to the host's socket; -1 when it cannot.
int Connect(const AgentTreeCopy& tree) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = tree.Path("var/run/dlphostdata.sock");
  if (fd < 0 || path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(HostFaults, GarbageStalledAndVanishingClientsLeaveTheHostAnswering) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  StartWithPolicy(tree, host);
  std::vector<int> stalled;
  for (int i = 0; i < 20; ++i) stalled.push_back(Connect(tree));  // connect and say nothing
  int garbage = Connect(tree);
  ASSERT_GE(garbage, 0);
  std::string noise(70000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 131 + 7);
  EXPECT_GT(send(garbage, noise.data(), noise.size(), MSG_NOSIGNAL), 0);
  int vanishing = Connect(tree);
  ASSERT_GE(vanishing, 0);
  EXPECT_GT(send(vanishing, noise.data(), 40, MSG_NOSIGNAL), 0);  // half a header, then gone
  close(vanishing);

  EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "a PROJECT-ORCHID memo"}), "block");
  EXPECT_EQ(RunTool(tree, "cgctl", {"im", "--client", "QQ", "--message", "lunch?"}), "pass");
  close(garbage);
  for (int fd : stalled) {
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--text", "PROJECT-ORCHID"}), "block");
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
}

}  // namespace
}  // namespace cg::testing

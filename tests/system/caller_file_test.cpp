// Files a hook names, through the installed host: opened once with the caller's rights, only
// regular files read, names that are not ASCII reached with their own bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rpcclient/cg_rpc_client.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/system/HostProcess.h"
#include "tests/system/SecondAccount.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Drives an installed host through its RPC socket and checks how it treats the file paths that
// callers send. The fixture copies an agent tree, starts the host on it and pushes one policy; a
// test then asks for decisions, either raw through CallNaming or through the cgctl tool. Answers
// are judged by the first reply byte, by the tool's output and by what the host logs. The two link
// tests run their calls as a second account while a thread keeps repointing the link, so they need
// root and a started host before the race begins.
constexpr const char* kLoaded = "dlphostdata loaded channelguardmod.";

std::string EnvelopePath() {
  return std::string(CG_SOURCE_DIR) + "/docs/examples/envelopes/print-confidential.json";
}

// One call of `command` naming `file`; answers the first reply byte (0xA5 when unanswered), or
// -1 when the call failed.
int CallNaming(const AgentTreeCopy& tree, int32_t command, const std::string& file) {
  cg_rpc_client* client =
      cg_rpc_client_create(tree.Path("var/run/dlphostdata.sock").c_str(), nullptr, 10000, nullptr);
  if (client == nullptr) return -1;
  const std::string request =
      R"({"source_file":")" + file + R"(","dest_file":"out","process_name":"/usr/bin/cp"})";
  // The buffer is filled with 0xA5 beforehand, so a reply the host leaves untouched still reads as
  // 0xA5. Command 7 gets 4096 bytes of room, the others two.
  std::string reply(command == 7 ? 4096 : 2, '\xA5');
  uint32_t length = uint32_t(reply.size());
  const int result = cg_rpc_command1(client, command, request.data(), uint32_t(request.size()),
                                     nullptr, 0, reply.data(), &length);
  cg_rpc_client_destroy(client);
  // The cast to uint8_t keeps 0xA5 at 165 instead of a negative number, so no reply byte can be
  // mistaken for the -1 of a failed call.
  return result == 0 ? uint8_t(reply[0]) : -1;
}

class CallerFiles : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, because a test may choose the subfolder or skip
  // before a host exists. A failed ASSERT only leaves this function, hence the
  // ASSERT_NO_FATAL_FAILURE around the calls.
  void Start(const std::string& subfolder = "") {
    tree_ = std::make_unique<AgentTreeCopy>(subfolder);
    // Appended before the host process is created, so the setting is in place when it starts.
    std::ofstream(tree_->Path("conf/agent.conf"), std::ios::app)
        << "\n[dlp]\nscan_channel = FILE_DISPATCH\n";
    host_ = std::make_unique<HostProcess>(*tree_);
    ASSERT_TRUE(host_->WaitForLog(kLoaded)) << host_->Stderr();
    ASSERT_TRUE(WaitForSocket(*tree_));
    ASSERT_EQ(RunTool(*tree_, "cgctl", {"policy", EnvelopePath()}), "loaded print_confidential");
  }
  void TearDown() override {
    // A test that skipped before Start has no host to stop.
    if (host_) EXPECT_EQ(host_->Stop(), 0);
  }
  // Declared before host_, so it is destroyed after it and the host never outlives its folder.
  std::unique_ptr<AgentTreeCopy> tree_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(CallerFiles, FifosDevicesAndSocketsAreRefusedAtOnceAndTheHostGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string fifo = tree_->dir().Sub("job.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string socketPath = tree_->dir().Sub("job.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // Binding creates the socket's entry in the file system, which gives the test a path of that
  // type to name.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);

  struct Case {
    const char* name;
    std::string file;
    const char* type;
  } cases[] = {{"FIFO", fifo, "a FIFO"},
               {"character device", "/dev/zero", "a character device"},
               {"socket", socketPath, "a socket"},
               {"folder", tree_->dir().path(), "a folder"}};
  // An expected answer of 1 is a block; 0xA5 means the prefilled reply came back as it was.
  struct Channel {
    const char* name;
    int32_t command;
    int answer;  // print and file access block what they cannot read; dispatch leaves no reply
  } channels[] = {{"print", 1, 1}, {"file access", 2, 1}, {"dispatch", 7, 0xA5}};
  for (const auto& c : cases) {
    for (const auto& channel : channels) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(CallNaming(*tree_, channel.command, c.file), channel.answer)
          << c.name << " via " << channel.name;
      // Opening a FIFO without a writer can block and /dev/zero never ends, so a host that tried
      // to read either would overrun this second.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name << " via " << channel.name;
    }
    EXPECT_TRUE(host_->WaitForLog(c.file + " is " + c.type + ", not a regular file: not scanned."))
        << c.name;
  }
  ::close(listener);
  // Every RPC thread came back: the host still decides.
  EXPECT_EQ(RunTool(*tree_, "cgctl", {"print", "--text", "confidential"}), "block");
}

TEST_F(CallerFiles, NamesOutsideCodePage936AreScanned) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A hex escape swallows as many hex digits as follow it; the '.' here and the '-' in the next
  // name end the last escape.
  const std::string korean =
      tree_->dir().Write("\xED\x95\x9C\xEA\xB5\xAD.txt", "This is confidential.\n");
  const std::string clean = tree_->dir().Write("\xED\x95\x9C\xEA\xB5\xAD-menu.txt", "Lunch menu\n");
  EXPECT_EQ(RunTool(*tree_, "cgctl", {"print", "--file", korean}), "block");
  // This pass is what proves that the name was reached: a print of an unreadable file is blocked
  // too, so the block above could not tell the two apart.
  EXPECT_EQ(RunTool(*tree_, "cgctl", {"print", "--file", clean}), "pass");
  EXPECT_EQ(CallNaming(*tree_, 1, korean), 1);
}

TEST_F(CallerFiles, AnAgentUnderAFolderWhoseNameIsNotAsciiLoadsItsPolicy) {
  ASSERT_NO_FATAL_FAILURE(Start("\xE4\xBB\xA3\xE7\x90\x86"));  // 代理
  EXPECT_NE(tree_->Log().find("the initialization policy was successful."), std::string::npos);
  EXPECT_EQ(RunTool(*tree_, "cgctl", {"print", "--text", "This memo is confidential."}), "block");
}

TEST_F(CallerFiles, ALinkSwappedDuringTheCallNeverYieldsADecisionAboutAnotherAccountsFile) {
  // Made before Start, so that without root the test skips with no host running.
  SecondAccount account("cgt14link");
  if (!account.made()) GTEST_SKIP() << "needs root to add a second account";
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string& folder :
       {tree_->dir().path(), tree_->Path("var"), tree_->Path("var/run")}) {
    ::chmod(folder.c_str(), 0755);
  }
  // The caller's own file carries the keyword; root's file is clean and only root may read it.
  // The link points at one, then the other, then nowhere for a moment: a pass could only be a
  // decision about root's file, or about a path read again after the open found nothing there.
  const std::string work = tree_->dir().Sub("work");
  // The folder is handed to the second account because its swapper creates, renames and removes
  // links in it.
  std::filesystem::create_directories(work);
  ::chown(work.c_str(), account.uid(), account.gid());
  const std::string mine = tree_->dir().Write("work/mine.txt", "confidential\n");
  ::chown(mine.c_str(), account.uid(), account.gid());
  const std::string secret = tree_->dir().Write("secret.txt", "Lunch menu\n");
  ::chmod(secret.c_str(), 0600);
  const std::string link = work + "/doc.txt";

  const int passes = account.Run([&] {
    // 255 makes a failed setup differ from the expected 0 instead of looking like a run without
    // passes.
    if (::symlink(mine.c_str(), link.c_str()) != 0) return 255;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string next = work + "/doc.next";
      // Step 0 points the link at the caller's file, step 1 at root's, step 2 removes it. The
      // continue below still advances the step, so the cycle goes on to 0.
      for (int step = 0; !stop.load(); step = (step + 1) % 3) {
        if (step == 2) {
          ::unlink(link.c_str());
          continue;
        }
        ::unlink(next.c_str());
        // symlink cannot replace an existing name, so the new link is made beside the old one and
        // renamed over it. The rename is atomic: the link is missing only after step 2.
        if (::symlink((step == 1 ? secret : mine).c_str(), next.c_str()) == 0) {
          ::rename(next.c_str(), link.c_str());
        }
      }
    });
    int passed = 0;
    for (int i = 0; i < 300; ++i) {
      // Only an answer of 0 counts as a pass; a block gives 1 and a failed call -1.
      if (CallNaming(*tree_, 1, link) == 0) ++passed;
    }
    // Must come before the join, since the swapper loops until it sees the flag.
    stop.store(true);
    swapper.join();
    return passed;
  });
  EXPECT_EQ(passes, 0);
  // Shows that the race did hit root's file at least once; without it, zero passes could mean that
  // the link was never caught there.
  EXPECT_TRUE(host_->WaitForLog("the caller may not read " + link)) << tree_->Log();
}

TEST_F(CallerFiles, ALinkSwappedDuringAnEncryptedArchiveCallNeverReachesAnotherAccountsArchive) {
  SecondAccount account("cgt14arch");
  if (!account.made()) GTEST_SKIP() << "needs root to add a second account";
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(RunTool(*tree_, "dlpagent", {"section", "prompt", "on"}), "");
  for (const std::string& folder :
       {tree_->dir().path(), tree_->Path("var"), tree_->Path("var/run")}) {
    ::chmod(folder.c_str(), 0755);
  }
  // The caller's own file is plain text: no password window is ever asked about it. Root's file,
  // which only root may read, is an encrypted archive: a password window can only be about it.
  const std::string work = tree_->dir().Sub("work");
  std::filesystem::create_directories(work);
  ::chown(work.c_str(), account.uid(), account.gid());
  const std::string mine = tree_->dir().Write("work/mine.txt", "confidential\n");
  ::chown(mine.c_str(), account.uid(), account.gid());
  const std::string member = tree_->dir().Write("payroll.txt", "Lunch menu\n");
  const std::string secret = tree_->dir().Sub("payroll.7z");
  // With -mhe=on the archive's headers are encrypted as well, so even the list of members needs
  // the password.
  ASSERT_EQ(RunProgram({"7z", "a", "-bd", "-y", "-pRoot-Only-1", "-mhe=on", secret, member}), 0);
  ::chmod(secret.c_str(), 0600);
  const std::string link = work + "/doc.7z";

  EXPECT_EQ(account.Run([&] {
    if (::symlink(mine.c_str(), link.c_str()) != 0) return 255;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string next = work + "/doc.next";
      // Two targets and no gap here: the link alternates between root's archive and the caller's
      // text.
      for (bool toSecret = false; !stop.load(); toSecret = !toSecret) {
        ::unlink(next.c_str());
        if (::symlink((toSecret ? secret : mine).c_str(), next.c_str()) == 0) {
          ::rename(next.c_str(), link.c_str());
        }
      }
    });
    for (int i = 0; i < 150; ++i) {
      // The answers are dropped on purpose, as this test judges the logs. The loop makes 150
      // rounds of two commands, 300 calls in all.
      for (int32_t command : {2, 7}) CallNaming(*tree_, command, link);  // file access, dispatch
    }
    stop.store(true);
    swapper.join();
    return 0;
  }),
            0);
  // Proves that some call met root's archive, so the absence of a window checked next means
  // something.
  EXPECT_TRUE(host_->WaitForLog("the caller may not read " + link)) << tree_->Log();
  const std::string windows = ReadFile(tree_->Path("var/log/NoticeWinUi.log"));
  EXPECT_EQ(windows.find("window type 3"), std::string::npos) << windows;
}

}  // namespace
}  // namespace cg::testing

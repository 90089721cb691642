// The file-access and burn channel through a real policy store, the real ledger over SendTally.so,
// real settings blocks in shared memory and real files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "channels/FileAccessCtrl.h"
#include "tests/module/channels/LedgerChannelFixture.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::kReleasedPassLine;
using cg::testing::Request;

// "secret" is blocked when copied, "burnt" only when burnt to disc, "quarterly" only when copied
// by copier.exe.
const char* kPolicy = R"({
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_burnt", "type": "keyword", "keywords": ["burnt"]},
    {"name": "r_quarterly", "type": "keyword", "keywords": ["quarterly"]}
  ],
  "targets": [
    {"name": "t_copy", "severity": 3, "channels": ["FILE_ACCESS", "CDROM"], "condition": "r_secret"},
    {"name": "t_disc", "severity": 2, "channels": ["CDROM"], "condition": "r_burnt"},
    {"name": "t_copier", "severity": 3, "channels": ["FILE_ACCESS"], "processes": ["copier.exe"],
     "condition": "r_quarterly"}
  ]
})";
const char* kNames = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_burnt", "value": {"name": "Disc", "type": "content"}},
  {"key": "r_quarterly", "value": {"name": "Figures", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]},
  {"strrulename": "Disc", "actionlist": [{"iaciontype": 3, "strcontext": "not on disc"}]},
  {"strrulename": "Figures", "actionlist": [{"iaciontype": 3, "strcontext": "not by copier"}]}
])";

constexpr uint32_t kFileAccess = 2;
constexpr uint32_t kBurn = 3;

// A scan-completed hook that tells the test when a scan ended, and can hold the scan back.
std::mutex g_hookMutex;
std::condition_variable g_hookCalled;
int g_scansCompleted = 0;
std::atomic<int> g_hookDelayMs{0};

int CountingHook(int result, vndlp::wrapper::CVnInput* input, vndlp::wrapper::CVnOutput* output,
                 void* user) {
  if (int delay = g_hookDelayMs.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  // The worker still reads its own output after its command has returned.
  volatile size_t trees = output->GetResultTrees().size();
  (void)trees;
  (void)input;
  (void)user;
  std::lock_guard<std::mutex> lock(g_hookMutex);
  ++g_scansCompleted;
  g_hookCalled.notify_all();
  return result;
}

class FileAccessChannelTest : public cg::testing::LedgerChannelFixture {
 protected:
  void SetUp() override {
    LedgerChannelFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_hookMutex);
      g_scansCompleted = 0;
    }
    g_hookDelayMs = 0;
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions), &CountingHook));
    ctrl_ = std::make_unique<CFileAccessCtrl>(&store_);
  }
  void TearDown() override {
    WaitForScans(Completed());  // no worker outlives its test's policy store unseen
    ctrl_.reset();
    LedgerChannelFixture::TearDown();
  }

  // Sends the request; answers the reply byte (0xA5 when it was left untouched).
  uint8_t Send(uint32_t command, const std::string& request, uint32_t replyLength = 2) {
    uint8_t reply[2] = {0xA5, 0xA5};
    ctrl_->HandleCommand(command, reinterpret_cast<const uint8_t*>(request.data()),
                         uint32_t(request.size()), nullptr, 0, reply, &replyLength);
    return reply[0];
  }
  uint8_t Access(const std::string& path, uint32_t command = kFileAccess,
                 const std::string& process = "/usr/bin/cp") {
    return Send(command, Request({{"source_file", path}, {"process_name", process}}));
  }
  static int Completed() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_scansCompleted;
  }
  static bool WaitForScans(int count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(g_hookMutex);
    return g_hookCalled.wait_for(lock, timeout, [&] { return g_scansCompleted >= count; });
  }

  std::unique_ptr<CFileAccessCtrl> ctrl_;
};

TEST_F(FileAccessChannelTest, CopiesAndBurnsAreScannedUnderTheirOwnChannel) {
  struct Case {
    const char* name;
    const char* content;
    uint32_t command;
    uint8_t reply;
  } cases[] = {
      {"secret copied", "a secret plan", kFileAccess, 1},
      {"secret burnt", "a secret plan", kBurn, 1},
      {"disc rule does not apply to copies", "burnt offerings", kFileAccess, 0},
      {"disc rule applies to burning", "burnt offerings", kBurn, 1},
      {"clean file", "nothing here", kBurn, 0},
  };
  for (const auto& c : cases) {
    ClearLines();
    const std::string path = WriteFile("doc.txt", c.content);
    EXPECT_EQ(Access(path, c.command), c.reply) << c.name;
    EXPECT_TRUE(Logged(std::string("[dlp][channelguard][fileaccess] channel:[") +
                       (c.command == kBurn ? "CDROM" : "FILE_ACCESS") + "],file name:[" + path +
                       "]"))
        << c.name;
    EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] async scan ")) << c.name;
    EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] scan is successful.")) << c.name;
    EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] GetEncryptedPackagePopupStatus:0"))
        << c.name;
  }
}

TEST_F(FileAccessChannelTest, RequestsThatCannotBeHandledLeaveTheReplyAlone) {
  const std::string path = WriteFile("doc.txt", "a secret plan");
  EXPECT_EQ(Send(4, Request({{"source_file", path}})), 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] unkown channel:4"));
  EXPECT_EQ(Send(kFileAccess, "{"), 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] failed to get the map."));
  EXPECT_EQ(Send(kFileAccess, Request({{"source_file", path}}), 1), 0xA5);  // too short a reply

  PolicyStore empty;
  CFileAccessCtrl bare(&empty);
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t length = 2;
  const std::string request = Request({{"source_file", path}});
  bare.HandleCommand(kFileAccess, reinterpret_cast<const uint8_t*>(request.data()),
                     uint32_t(request.size()), nullptr, 0, reply, &length);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] failed to get the policy engine."));
  // One-way calls carry no reply at all.
  ctrl_->HandleCommand(kFileAccess, reinterpret_cast<const uint8_t*>(request.data()),
                       uint32_t(request.size()), nullptr, 0, nullptr, nullptr);
}

TEST_F(FileAccessChannelTest, MissingFileIsNotScannableAndBlocks) {
  // Nothing reads the path after the host's one open: a file made there afterwards (a link to
  // another account's file, or content that would go out unscanned) never counts.
  EXPECT_EQ(Access(root_ + "/files/no-such-file.txt"), 1);
  EXPECT_TRUE(Logged(root_ + "/files/no-such-file.txt does not exist, not scanned."));
  EXPECT_FALSE(Logged("scan is"));
}

TEST_F(FileAccessChannelTest, BigFilePassesUnscanned) {
  const std::string path = WriteFile("big.txt", "a secret plan");  // 13 bytes
  PublishSettings(0, 10.0f, 12);
  EXPECT_EQ(Access(path), 0);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] it is a big file,pass."));
  EXPECT_FALSE(Logged("scan is successful."));
  PublishSettings(0, 10.0f, 13);  // equal to the limit: not big
  EXPECT_EQ(Access(path), 1);
}

TEST_F(FileAccessChannelTest, EmptySourceScansTheChannelPropertyAlone) {
  PublishSettings(0, 10.0f, 1);  // would make any file big
  ClearLines();
  EXPECT_EQ(Send(kFileAccess, Request({{"source_file", ""}, {"process_name", "/usr/bin/cp"}})), 0);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] scan is successful."));
  EXPECT_TRUE(Logged("[dlp][channelguard][fileaccess] scan end:content is not hit."));
  EXPECT_FALSE(Logged("it is a big file"));
  EXPECT_FALSE(Logged("1kmd5"));  // the ledger is not asked
}

TEST_F(FileAccessChannelTest, RepeatedRequestsWithinASecondAreAnsweredFromMemory) {
  const std::string path = WriteFile("doc.txt", "a secret plan");
  EXPECT_EQ(Access(path), 1);
  // The file changes, but the answer within the window is the remembered one.
  kortest::RewriteFile(path, "nothing here now");
  ClearLines();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Access(path), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // the window was renewed
  EXPECT_EQ(Access(path), 1);
  EXPECT_FALSE(Logged("scan "));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Access(path), 0);  // the window has passed: scanned again
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] scan is successful."));
}

TEST_F(FileAccessChannelTest, ReleasedFilePassesUntilItsUsesAreTaken) {
  const std::string path = WriteFile("doc.txt", "a secret plan");
  Release(path, 2);
  const sendtally::SendKeys keys = Keys(path);
  const std::string line =
      kReleasedPassLine + keys.key1k + ",63kmd5=" + keys.key63k + ",remainmd5=" + keys.keyRemain;
  EXPECT_EQ(Access(path), 0);
  EXPECT_EQ(UsesLeft(path), 1);
  ASSERT_EQ(LinesWith(line).size(), 1u);
  EXPECT_EQ(LinesWith(line)[0].first, kLogRoutine);
  EXPECT_FALSE(Logged("scan is successful."));
  EXPECT_EQ(Access(path), 0);  // no scan has completed yet: nothing to answer from memory
  EXPECT_EQ(UsesLeft(path), 0);
  EXPECT_EQ(LinesWith(line).size(), 2u);
  EXPECT_EQ(Access(path), 1);  // used up: scanned
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] scan is successful."));
}

TEST_F(FileAccessChannelTest, ConcurrentSendsOfAReleasedFilePassExactlyAsOftenAsGranted) {
  const std::string path = WriteFile("doc.txt", "a secret plan");
  Release(path, 10);
  constexpr int kSends = 200;
  std::atomic<int> passed{0};
  std::atomic<int> blocked{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSends; ++i) {
    senders.emplace_back([&] {
      const uint8_t answer = Access(path);
      (answer == 0 ? passed : blocked).fetch_add(1);
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(passed.load(), 10);
  EXPECT_EQ(blocked.load(), kSends - 10);
  EXPECT_EQ(UsesLeft(path), 0);
  const sendtally::SendKeys keys = Keys(path);
  EXPECT_EQ(LinesWith(kReleasedPassLine + keys.key1k).size(), 10u);
}

TEST_F(FileAccessChannelTest, ARepeatedAnswerIsKeptPerCommand) {
  // Copies of "burnt" pass, burning it is blocked: the copy's answer is never the burn's.
  const std::string path = WriteFile("doc.txt", "burnt offerings");
  EXPECT_EQ(Access(path, kFileAccess), 0);
  EXPECT_EQ(Access(path, kBurn), 1);
  EXPECT_EQ(Access(path, kFileAccess), 0);
  // Within the window, the same command on the same file is still answered from memory.
  ClearLines();
  EXPECT_EQ(Access(path, kFileAccess), 0);
  EXPECT_FALSE(Logged("scan is successful."));
}

TEST_F(FileAccessChannelTest, ARepeatedAnswerIsKeptPerProgram) {
  // cp may copy the figures, copier.exe may not: within the window neither gets the other's answer.
  const std::string path = WriteFile("doc.txt", "the quarterly figures");
  const std::string copier = "/opt/tools/copier.exe";
  EXPECT_EQ(Access(path), 0);
  EXPECT_EQ(Access(path, kFileAccess, copier), 1);
  EXPECT_EQ(Access(path), 0);
  EXPECT_EQ(Access(path, kFileAccess, copier), 1);
  ClearLines();
  EXPECT_EQ(Access(path, kFileAccess, copier), 1);  // its own answer, from memory
  EXPECT_FALSE(Logged("scan is successful."));
}

TEST_F(FileAccessChannelTest, ADecisionIsRepeatedOnlyForItsOwnFile) {
  const std::string blocked = WriteFile("blocked.txt", "a secret plan");
  const std::string released = WriteFile("released.txt", "another secret");
  Release(released, 2);
  EXPECT_EQ(Access(blocked), 1);   // the last completed scan
  EXPECT_EQ(Access(released), 0);  // released: one use taken
  EXPECT_EQ(UsesLeft(released), 1);
  // Within the window the released file does not get the other file's decision: it is asked
  // about again, and once its uses are taken it is scanned.
  EXPECT_EQ(Access(released), 0);
  EXPECT_EQ(UsesLeft(released), 0);
  EXPECT_EQ(Access(released), 1);
  // The scanned file's own decision is repeated within the window.
  ClearLines();
  EXPECT_EQ(Access(released), 1);
  EXPECT_FALSE(Logged("[dlp][channelguard][fileacess] scan is successful."));
}

TEST_F(FileAccessChannelTest, TimeLimitAppliesOnlyWhileItsSwitchIsOn) {
  const std::string path = WriteFile("doc.txt", "a secret plan");
  PublishSettings(0, 5.0f);
  EXPECT_EQ(Access(path), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] async scan "));
  EXPECT_FALSE(Logged("[dlp][channelguard][fileacess] sync scan "));

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the repeat window
  ClearLines();
  PublishSettings(1, 5.0f);
  EXPECT_EQ(Access(path), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] sync scan "));
  EXPECT_TRUE(
      Logged("[dlp][channelguard][fileacess] sync scan completed in time range. time: 5000"));

  // The switch goes off again: the stored limit stays, but scans are direct.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ClearLines();
  PublishSettings(0, 5.0f);
  EXPECT_EQ(Access(path), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] async scan "));
}

TEST_F(FileAccessChannelTest, TimedOutScanPassesAndItsWorkerFinishesAlone) {
  // A scan that outlasts its limit: the hook holds it back while the command returns and the
  // policy is replaced under it.
  const std::string path = WriteFile("doc.txt", std::string(200000, 'x') + " a secret plan");
  PublishSettings(1, 0.0005f);  // 0.5 ms: a wait of 0 ms
  g_hookDelayMs = 300;
  const int before = Completed();
  EXPECT_EQ(Access(path), 0);
  EXPECT_TRUE(Logged(
      "[dlp][channelguard][fileacess] sync scan time-out,can not scan pass the file,time:0.5"));
  EXPECT_FALSE(Logged("scan is successful."));
  EXPECT_EQ(Completed(), before);  // the worker is still scanning
  ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions), &CountingHook));
  ctrl_.reset();  // even the controller may go: the worker does not need it
  EXPECT_TRUE(WaitForScans(before + 1));
  ctrl_ = std::make_unique<CFileAccessCtrl>(&store_);
  // A timed-out scan leaves no decision behind: the next request is scanned.
  g_hookDelayMs = 0;
  PublishSettings(0, 5.0f);
  EXPECT_EQ(Access(path), 1);
}

}  // namespace
}  // namespace cg

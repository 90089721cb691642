/*
 * Checks how the dispatcher sorts commands by number: channel commands go to a controller, while
 * policy and cache commands are answered by the dispatcher itself. Recording controllers stand in
 * the slots and keep the arguments they receive, and a log sink collects what is logged meanwhile.
 * The tests compare both with what was sent, so a command that is routed wrongly, altered on the
 * way or logged twice shows up. The sink is installed for the whole process and points into the
 * fixture, so it has to be removed before the fixture goes away.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <mutex>
#include <string>
#include <vector>

#include "host/CommandDispatcher.h"
#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg::host {
namespace {

// Keeps the raw pointers and not the bytes, so a test can prove that the caller's own buffers were
// handed on. They may be followed only while those buffers live.
struct Call {
  uint32_t command;
  const uint8_t* first;
  uint32_t firstLength;
  const uint8_t* second;
  uint32_t secondLength;
  uint8_t* reply;
  uint32_t* replyLength;
};

class RecordingCtrl : public CBaseCtrl {
 public:
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override {
    calls.push_back({command, first, firstLength, second, secondLength, reply, replyLength});
    // Differs from the 0 the tests expect from Dispatch, so a result passed through by mistake
    // would be noticed.
    return 7;  // ignored by the dispatcher
  }
  std::vector<Call> calls;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback captures this and may be run by whichever thread logs, hence the lock around
    // lines_.
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, Utf16ToUtf8(line)});
    });
    dispatcher_.SetControllerForTesting(kCommandPrint, &print_);
    // This one registration serves commands 2 and 3 alike, as the routing test shows.
    dispatcher_.SetControllerForTesting(kCommandFileAccess, &fileAccess_);
    dispatcher_.SetControllerForTesting(kCommandIM, &im_);
    dispatcher_.SetControllerForTesting(kCommandFileDispatch, &fileScan_);
    dispatcher_.SetControllerForTesting(kCommandOutlook, &outlook_);
  }
  // Must happen while mutex_ and lines_ still exist, since the sink writes to them.
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  // Returns a copy made under the lock, so a caller can go through it while more lines arrive.
  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  CommandDispatcher dispatcher_;
  RecordingCtrl print_, fileAccess_, im_, fileScan_, outlook_;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(DispatcherTest, RoutedCommandsLogAndReachTheirControllerUnchanged) {
  struct Case {
    uint32_t command;
    RecordingCtrl* ctrl;
    const char* line;
  } cases[] = {
      {1, &print_, "[dlp][channelguard] DLPHostDataAccess command id: print."},
      {2, &fileAccess_, "[dlp][channelguard] DLPHostDataAccess command id: fileacess/burnctrl."},
      {3, &fileAccess_, "[dlp][channelguard] DLPHostDataAccess command id: fileacess/burnctrl."},
      {6, &im_, "[dlp][channelguard] DLPHostDataAccess command id: IM."},
      {7, &fileScan_, "[dlp][channelguard] DLPHostDataAccess command id: filedispatch."},
      {8, &outlook_, "[dlp][channelguard] DLPHostDataAccess command id: outlook."},
  };
  const uint8_t first[] = {'{', '}'};
  const uint8_t second[] = {1, 2, 3};
  for (const auto& c : cases) {
    ClearLines();
    // Commands 2 and 3 share fileAccess_, so the call left by 2 would make the count for 3 come to
    // two.
    c.ctrl->calls.clear();
    uint8_t reply[2] = {0xAA, 0xAA};
    uint32_t replyLength = 2;
    EXPECT_EQ(dispatcher_.Dispatch(c.command, first, 2, second, 3, reply, &replyLength), 0u);
    ASSERT_EQ(c.ctrl->calls.size(), 1u) << c.command;
    const Call& call = c.ctrl->calls[0];
    EXPECT_EQ(call.command, c.command);
    // Compares addresses, not contents: a copy of the buffer with equal bytes would fail here.
    EXPECT_EQ(call.first, first);
    EXPECT_EQ(call.firstLength, 2u);
    EXPECT_EQ(call.second, second);
    EXPECT_EQ(call.secondLength, 3u);
    EXPECT_EQ(call.reply, reply);
    EXPECT_EQ(call.replyLength, &replyLength);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << c.command;
    EXPECT_EQ(lines[0].first, 30);
    EXPECT_EQ(lines[0].second, c.line);
  }
}

// Covers the gaps 4 and 5 between routed numbers, both sides of the range, the neighbours of 10001
// and 10002, and the largest 32-bit value. Null buffers are passed as well, and the answer is
// still 0.
TEST_F(DispatcherTest, UnroutedCommandsAreIgnoredSilently) {
  for (uint32_t command : {0u, 4u, 5u, 9u, 10000u, 10003u, 4294967295u}) {
    uint32_t replyLength = 2;
    uint8_t reply[2] = {};
    EXPECT_EQ(dispatcher_.Dispatch(command, nullptr, 0, nullptr, 0, reply, &replyLength), 0u);
  }
  EXPECT_TRUE(Lines().empty());
  for (auto* c : {&print_, &fileAccess_, &im_, &fileScan_, &outlook_})
    EXPECT_TRUE(c->calls.empty());
}

TEST_F(DispatcherTest, VerdictCacheRequestsAnswerTheStatsAndNothingElse) {
  struct Case {
    const char* name;
    std::string request;
    bool answered;
  } cases[] = {
      {"stats", "stats", true},
      {"clear", "clear", true},
      {"unknown request", "flush", false},
      {"empty request", "", false},
      {"stats with a tail", "stats and more", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    uint8_t reply[512];
    std::memset(reply, 0xAA, sizeof(reply));
    // Works in both directions: the room in the buffer going in, the number of bytes written
    // coming out.
    uint32_t replyLength = sizeof(reply);
    EXPECT_EQ(dispatcher_.Dispatch(10002, reinterpret_cast<const uint8_t*>(c.request.data()),
                                   uint32_t(c.request.size()), nullptr, 0, reply, &replyLength),
              0u);
    if (c.answered) {
      // The returned length alone marks the end of the text. If it were too long, the 0xAA filling
      // would be taken in and the last character would not be a brace.
      const std::string json(reinterpret_cast<const char*>(reply), replyLength);
      EXPECT_EQ(json.rfind("{\"enabled\":", 0), 0u) << json;
      EXPECT_EQ(json.back(), '}');
    } else {
      // A request has to match in full, so "stats and more" is refused like any unknown word, and
      // the length drops to 0.
      EXPECT_EQ(replyLength, 0u);
      ASSERT_FALSE(Lines().empty());
      EXPECT_EQ(Lines().back().second, "[dlp][channelguard][cache] unknown request, ignored.");
    }
    // Never a channel's command.
    for (auto* ctrl : {&print_, &fileAccess_, &im_, &fileScan_, &outlook_})
      EXPECT_TRUE(ctrl->calls.empty());
  }
  // A reply buffer too small for the stats is left alone.
  uint8_t small[4] = {1, 2, 3, 4};
  uint32_t smallLength = sizeof(small);
  EXPECT_EQ(dispatcher_.Dispatch(10002, reinterpret_cast<const uint8_t*>("stats"), 5, nullptr, 0,
                                 small, &smallLength),
            0u);
  // A reply that does not fit keeps its length of 4, which sets it apart from an unknown request,
  // where the length becomes 0.
  EXPECT_EQ(smallLength, 4u);
  EXPECT_EQ(small[0], 1);
}

TEST_F(DispatcherTest, OneWayCallReachesTheControllerWithoutReply) {
  const uint8_t first[] = {'x'};
  dispatcher_.Dispatch(1, first, 1, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(print_.calls.size(), 1u);
  EXPECT_EQ(print_.calls[0].reply, nullptr);
  EXPECT_EQ(print_.calls[0].replyLength, nullptr);
}

// The routing line is logged before the slot matters, so it appears even when nobody takes the
// command; the reply keeps its filling.
TEST_F(DispatcherTest, AbsentControllerStillLogsAndAnswersZero) {
  CommandDispatcher bare;  // no controllers made: every slot is empty
  uint8_t reply[2] = {0xAA, 0xAA};
  uint32_t replyLength = 2;
  EXPECT_EQ(bare.Dispatch(6, nullptr, 0, nullptr, 0, reply, &replyLength), 0u);
  EXPECT_EQ(reply[0], 0xAA);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].second, "[dlp][channelguard] DLPHostDataAccess command id: IM.");
}

TEST_F(DispatcherTest, EmptyPolicyIsRefused) {
  const uint8_t text[] = {'{'};
  // Either half is enough to make a policy empty: here a valid pointer with length 0, next a null
  // pointer with length 5.
  dispatcher_.Dispatch(kCommandPolicy, text, 0, nullptr, 0, nullptr, nullptr);
  dispatcher_.Dispatch(kCommandPolicy, nullptr, 5, nullptr, 0, nullptr, nullptr);
  auto lines = Lines();
  // Each refusal logs two lines, the start and the error, so the errors stand at 1 and 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].second, "[dlp][channelguard] init policy.");
  EXPECT_EQ(lines[1], std::make_pair(35, std::string("[dlp][channelguard] policy is null.")));
  EXPECT_EQ(lines[3], std::make_pair(35, std::string("[dlp][channelguard] policy is null.")));
}

TEST_F(DispatcherTest, ReceivedPolicyIsLoggedAsItsDigestAndItsOutcomeReported) {
  // Not NUL-terminated in the buffer: the length decides.
  std::string policy = "{\"policy\":\"\xE6\x9C\xAA\"}garbage";
  // The part that counts is 16 bytes long: 11 up to the opening quote of the value, 3 for the one
  // UTF-8 character and 2 to close. The garbage behind it must affect neither the digest nor the
  // logged size.
  const std::string pushed = policy.substr(0, policy.find("garbage"));
  uint8_t reply[2] = {0xAA, 0xAA};
  uint32_t replyLength = 2;
  dispatcher_.Dispatch(kCommandPolicy, reinterpret_cast<const uint8_t*>(policy.data()),
                       uint32_t(pushed.size()), nullptr, 0, reply, &replyLength);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  // The log shows only the first 12 characters of this digest, whereas the policy status keeps it
  // whole.
  const std::string digest = Sha256OfBuffer(pushed.data(), pushed.size());
  EXPECT_EQ(lines[1].second,
            "[dlp][channelguard] receive policy:16 bytes, sha256 " + digest.substr(0, 12));
  EXPECT_EQ(lines[2].second, "[dlp][channelguard] the initialization policy was failed.");
  EXPECT_EQ(lines[2].first, 30);
  EXPECT_NE(lines[3].second.find("policy refused (sha256 " + digest.substr(0, 12) +
                                 "), the policy in force stays: "),
            std::string::npos)
      << lines[3].second;
  EXPECT_EQ(reply[0], 0xAA);  // command 10001 never writes the reply
  EXPECT_EQ(replyLength, 2u);
  EXPECT_EQ(dispatcher_.CurrentPolicyStatus().lastRefused->sha256, digest);

  // With debug output on, the whole text is logged.
  ClearLines();
  // The switch is not tied to this dispatcher, so it is turned off again right after the call, or
  // later tests would log protected texts in full.
  SetLogProtectedTextsInFull(true);
  dispatcher_.Dispatch(kCommandPolicy, reinterpret_cast<const uint8_t*>(policy.data()),
                       uint32_t(pushed.size()), nullptr, 0, reply, &replyLength);
  SetLogProtectedTextsInFull(false);
  EXPECT_EQ(Lines()[1].second, "[dlp][channelguard] receive policy:" + pushed);
}

// The folder follows the executable and not the working directory, and the closing slash is part
// of the result: a host in /opt/app gives /opt/app/dlpsdk/conf/.
TEST(EngineConfigFolder, IsTheExecutablesFolderWithDlpsdkConf) {
  std::string exeDir = platform::DirName(platform::HostExecutablePath());
  EXPECT_EQ(EngineConfigFolder(), exeDir + "/dlpsdk/conf/");
}

}  // namespace
}  // namespace cg::host

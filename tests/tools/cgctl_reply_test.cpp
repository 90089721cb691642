// How cgctl reads the host's answer out of its prefilled reply buffer.
#include <gtest/gtest.h>

#include <string>

#include "tools/cgctl/HostLog.h"
#include "tools/cgctl/ReplyText.h"

namespace cg::cgctl {
namespace {

// Checks how a call's kind, reply bytes and reply length become the printed word, the exit status
// and the JSON line. The reply buffer starts out filled with 0xA5, and a reply that still holds
// only that fill counts as unanswered. Host log lines are tested apart: one that tells of a
// skipped scan yields a reason, which the JSON writer then takes as its last argument. This helper
// builds the calls for the first two tests, with the command fixed at 1.
CgctlCall Call(ReplyKind kind, uint32_t size, bool oneway = false) {
  CgctlCall call;
  call.command = 1;
  call.replyKind = kind;
  call.replySize = size;
  call.oneway = oneway;
  return call;
}

// The length stands apart from the reply because the host may report fewer bytes than the buffer
// holds.
struct ReplyCase {
  const char* name;
  CgctlCall call;
  std::string reply;
  uint32_t replyLength;
  const char* text;
  int exitStatus;
};

TEST(CgctlReply, AnswersReadFromTheReplyBuffer) {
  const std::string fill(1, '\xA5');
  // For a decision the first byte counts: 0 passes, 1 blocks, 7 is printed as a number with exit
  // status 2, and the fill means unanswered. Text ends at the first NUL, at the fill or at the
  // reply length, whichever comes first: "abcdefgh" with length 3 gives "abc". Text of any such
  // length exits with 1 as a hit. A call of kind kNone is just "sent", even when its buffer still
  // holds the fill.
  const ReplyCase cases[] = {
      {"pass", Call(ReplyKind::kDecision, 2), std::string("\x00", 1) + fill, 2, "pass", 0},
      {"block", Call(ReplyKind::kDecision, 2), "\x01" + fill, 2, "block", 1},
      {"other decision", Call(ReplyKind::kDecision, 2), "\x07" + fill, 2, "7", 2},
      {"untouched decision", Call(ReplyKind::kDecision, 2), fill + fill, 2, "unanswered", 3},
      {"hit JSON", Call(ReplyKind::kText, 16), "{\"a\":1}" + std::string(9, '\xA5'), 16,
       "{\"a\":1}", 1},
      {"text ends at a NUL", Call(ReplyKind::kText, 8), std::string("ok\0zzzzz", 8), 8, "ok", 1},
      {"shortened reply length", Call(ReplyKind::kText, 8), "abcdefgh", 3, "abc", 1},
      {"untouched text", Call(ReplyKind::kText, 8), std::string(8, '\xA5'), 8, "unanswered", 3},
      {"one-way", Call(ReplyKind::kNone, 0, true), "", 0, "sent", 0},
      {"policy", Call(ReplyKind::kNone, 2), fill + fill, 2, "sent", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerText(c.call, c.reply, c.replyLength), c.text) << c.name;
    EXPECT_EQ(AnswerExitStatus(c.call, c.reply, c.replyLength), c.exitStatus) << c.name;
  }
}

TEST(CgctlReply, JsonAnswerForScripts) {
  EXPECT_EQ(
      AnswerJson(Call(ReplyKind::kDecision, 2), 0, "", "\x01\xA5", 2),
      R"({"procedure":"Command1","command":1,"status":0,"answered":true,"scanned":true,"reply_length":2,"decision":1,"answer":"block"})");
  // With the fill untouched there is no decision field at all, so a script can't mistake it for a
  // pass.
  EXPECT_EQ(
      AnswerJson(Call(ReplyKind::kDecision, 2), 0, "", "\xA5\xA5", 2),
      R"({"procedure":"Command1","command":1,"status":0,"answered":false,"scanned":false,"reply_length":2,"answer":"unanswered"})");
  // A pass the host logged as a failed scan: answered, but not scanned, and why.
  EXPECT_EQ(
      AnswerJson(Call(ReplyKind::kDecision, 2), 0, "", std::string("\x00\xA5", 2), 2,
                 "[dlp][channelguard][print] scan was failed---VN_FAILED."),
      R"({"procedure":"Command1","command":1,"status":0,"answered":true,"scanned":false,"reason":"[dlp][channelguard][print] scan was failed---VN_FAILED.","reply_length":2,"decision":0,"answer":"pass"})");
  // A text reply goes out under "reply", cut before the two fill bytes, and has no decision or
  // answer.
  EXPECT_EQ(
      AnswerJson(Call(ReplyKind::kText, 4), 0, "", "{}\xA5\xA5", 4),
      R"({"procedure":"Command1","command":1,"status":0,"answered":true,"scanned":true,"reply_length":4,"reply":"{}"})");
  // With an error the reply fields are left out. A positive status such as 1753 is kept as a
  // number; the negative ones below appear only through their error text.
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kNone, 0, true), 1753, "refused", "", 0),
            R"({"procedure":"Command2","command":1,"status":1753,"error":"refused"})");
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kNone, 0, true), -2, "cannot reach", "", 0),
            R"({"procedure":"Command2","command":1,"error":"cannot reach"})");
  // Unlike -2, a status of -1 also reports "scanned" as false: the content could not be read.
  EXPECT_EQ(
      AnswerJson(Call(ReplyKind::kDecision, 2), -1, "cannot read /x: No such file", "", 0),
      R"({"procedure":"Command1","command":1,"scanned":false,"error":"cannot read /x: No such file"})");
}

TEST(CgctlReply, HostLogLinesThatTellAContentWasNotScanned) {
  struct Case {
    const char* name;
    const char* line;
    int32_t command;
    const char* reason;  // nullptr: the line says nothing about this call's scan
  } cases[] = {
      {"failed print scan",
       "2026-12-25 10:00:00.000 [35] [dlp][channelguard][print] scan was failed---VN_FAILED.", 1,
       "[dlp][channelguard][print] scan was failed---VN_FAILED."},
      {"no policy yet",
       "2026-12-25 10:00:00.000 [35] [dlp][channelguard][im] failed to get the policy engine.", 6,
       "[dlp][channelguard][im] failed to get the policy engine."},
      {"big file passed unscanned",
       "2026-12-25 10:00:00.000 [30] [dlp][channelguard][fileacess] it is a big file,pass.", 3,
       "[dlp][channelguard][fileacess] it is a big file,pass."},
      {"big print passed unscanned",
       "2026-12-25 10:00:00.000 [30] [dlp][channelguard][fileacess] it is a big file,pass.", 1,
       "[dlp][channelguard][fileacess] it is a big file,pass."},
      {"another channel's failure",
       "2026-12-25 10:00:00.000 [35] [dlp][channelguard][im] scan was failed---VN_FAILED.", 1,
       nullptr},
      {"a routine line",
       "2026-12-25 10:00:00.000 [30] [dlp][channelguard][print] scan was successful.", 1, nullptr},
      {"a failure word in the text only",
       "2026-12-25 10:00:00.000 [30] [dlp][channelguard][print] [35] x", 1, nullptr},
      {"no channel for the policy", "2026-12-25 10:00:00.000 [35] [dlp][channelguard][print] x",
       10001, nullptr},
  };
  // A line counts when its channel tag fits the command and it tells of a failure at [35], or of a
  // big file that was passed, even at [30]. The big file line carries the [fileacess] tag for
  // print too, so it counts for commands 3 and 1. A [35] later in the text doesn't count, and
  // command 10001 has no channel to match. The reason is the line from "[dlp]" on, without time
  // and level.
  for (const Case& c : cases) {
    const std::optional<std::string> reason = NotScannedLine(c.line, c.command);
    if (c.reason == nullptr) {
      EXPECT_FALSE(reason.has_value()) << c.name << ": " << reason.value_or("");
    } else {
      // The placeholder turns a missing reason into a readable mismatch instead of an exception.
      EXPECT_EQ(reason.value_or("(none)"), c.reason) << c.name;
    }
  }
}

}  // namespace
}  // namespace cg::cgctl

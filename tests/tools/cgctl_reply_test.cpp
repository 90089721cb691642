// How cgctl reads the host's answer out of its prefilled reply buffer.
#include <gtest/gtest.h>

#include <string>

#include "tools/cgctl/ReplyText.h"

namespace cg::cgctl {
namespace {

CgctlCall Call(ReplyKind kind, uint32_t size, bool oneway = false) {
  CgctlCall call;
  call.command = 1;
  call.replyKind = kind;
  call.replySize = size;
  call.oneway = oneway;
  return call;
}

struct ReplyCase {
  const char* name;
  CgctlCall call;
  std::string reply;
  uint32_t replyLength;
  const char* text;
};

TEST(CgctlReply, AnswersReadFromTheReplyBuffer) {
  const std::string fill(1, '\xA5');
  const ReplyCase cases[] = {
      {"pass", Call(ReplyKind::kDecision, 2), std::string("\x00", 1) + fill, 2, "pass"},
      {"block", Call(ReplyKind::kDecision, 2), "\x01" + fill, 2, "block"},
      {"other decision", Call(ReplyKind::kDecision, 2), "\x07" + fill, 2, "7"},
      {"untouched decision", Call(ReplyKind::kDecision, 2), fill + fill, 2, "unanswered"},
      {"hit JSON", Call(ReplyKind::kText, 16), "{\"a\":1}" + std::string(9, '\xA5'), 16,
       "{\"a\":1}"},
      {"text ends at a NUL", Call(ReplyKind::kText, 8), std::string("ok\0zzzzz", 8), 8, "ok"},
      {"shortened reply length", Call(ReplyKind::kText, 8), "abcdefgh", 3, "abc"},
      {"untouched text", Call(ReplyKind::kText, 8), std::string(8, '\xA5'), 8, "unanswered"},
      {"one-way", Call(ReplyKind::kNone, 0, true), "", 0, "sent"},
      {"policy", Call(ReplyKind::kNone, 2), fill + fill, 2, "sent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerText(c.call, c.reply, c.replyLength), c.text) << c.name;
  }
}

TEST(CgctlReply, JsonAnswerForScripts) {
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kDecision, 2), 0, "", "\x01\xA5", 2),
            R"({"procedure":"Command1","command":1,"status":0,"answered":true,"reply_length":2,"decision":1,"answer":"block"})");
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kDecision, 2), 0, "", "\xA5\xA5", 2),
            R"({"procedure":"Command1","command":1,"status":0,"answered":false,"reply_length":2,"answer":"unanswered"})");
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kText, 4), 0, "", "{}\xA5\xA5", 4),
            R"({"procedure":"Command1","command":1,"status":0,"answered":true,"reply_length":4,"reply":"{}"})");
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kNone, 0, true), 1753, "refused", "", 0),
            R"({"procedure":"Command2","command":1,"status":1753,"error":"refused"})");
  EXPECT_EQ(AnswerJson(Call(ReplyKind::kNone, 0, true), -2, "cannot reach", "", 0),
            R"({"procedure":"Command2","command":1,"error":"cannot reach"})");
}

}  // namespace
}  // namespace cg::cgctl

/*
 * Drives the print controller through command 1 and judges it by two outputs, the first reply byte
 * and the lines it logged. A job carries its content either as UTF-16LE text in the second buffer,
 * marked by the source "NO FILE", or as a path the controller opens. The reply byte starts at
 * 0xA5, so a job that got no decision can be told from a pass (0) and a block (1). A policy must
 * be in the store before a command can be decided, which is why the fixture loads one first and
 * the failed-scan test loads its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "channels/PrintContrl.h"
#include "platform/CallerIdentity.h"
#include "tests/module/channels/ChannelFixture.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::Request;
using cg::testing::Utf16Le;

// r_secret blocks, r_code warns, r_ab (the letters "ab") is audited.
const char* kPolicy = R"({
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_code", "type": "regex", "patterns": ["PRJ-\\d{4}"]},
    {"name": "r_ab", "type": "keyword", "keywords": ["ab"], "case_sensitive": true, "whole_word": true}
  ],
  "targets": [
    {"name": "t_secret", "severity": 3, "channels": ["PRINT"], "condition": "r_secret"},
    {"name": "t_code", "severity": 2, "channels": ["PRINT"], "condition": "r_code"},
    {"name": "t_ab", "severity": 1, "channels": ["PRINT"], "condition": "r_ab"}
  ]
})";
// Links a rule's key to its display name, and kActions is looked up by that name, not by the key.
// So a hit on r_secret becomes "Secrets", whose iaciontype 3 gives reply 1. Renaming an entry here
// without kActions breaks the link.
const char* kNames = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_code", "value": {"name": "Codes", "type": "content"}},
  {"key": "r_ab", "value": {"name": "AB", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]},
  {"strrulename": "Codes", "actionlist": [{"iaciontype": 2, "strcontext": "codes"}]},
  {"strrulename": "AB", "actionlist": [{"iaciontype": 1, "strcontext": ""}]}
])";

class PrintChannelTest : public cg::testing::ChannelFixture {
 protected:
  // The base set-up comes first because LoadPolicy works on the fixture it prepares. A fatal
  // failure here keeps the test body from running, so no test judges replies given without a
  // policy.
  void SetUp() override {
    ChannelFixture::SetUp();
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions)));
  }

  // Prints `text` in the text form; answers the reply byte (0xA5 when it was left untouched).
  uint8_t PrintText(std::u16string_view text, uint32_t replyLength = 2) {
    std::string req = Request({{"source_file", "NO FILE"}, {"dest_file", "title"}});
    std::string body = Utf16Le(text);
    // 0xA5 is neither of the reply values 0 and 1, so finding it afterwards proves that nothing
    // was written.
    uint8_t reply[2] = {0xA5, 0xA5};
    ctrl_.HandleCommand(1, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                        reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), reply,
                        &replyLength);
    EXPECT_EQ(replyLength == 1 ? 1u : 2u, replyLength);  // the length is never changed
    return reply[0];
  }
  // The null second buffer leaves the path as the only source of content, unlike PrintText.
  uint8_t PrintFile(const std::string& path) {
    std::string req = Request({{"source_file", path}, {"dest_file", "doc"}});
    uint8_t reply[2] = {0xA5, 0xA5};
    uint32_t replyLength = 2;
    ctrl_.HandleCommand(1, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                        nullptr, 0, reply, &replyLength);
    return reply[0];
  }

  // Built before SetUp loads the policy, so the controller has to take the policy from the store
  // when a command arrives. The store belongs to the base class and therefore outlives this
  // pointer.
  CPrintContrl ctrl_{&store_};
};

// Warn, audit and no hit all reply 0, so only the logged line tells them apart. In the audit case
// "a\r\nb" becomes "ab" once the pair is removed and matches the whole word; left as it is, it
// would hit nothing. The NUL case passes its length, 5 + 1 + 6 = 12, because a plain literal would
// already end at the NUL while the string is built.
TEST_F(PrintChannelTest, TextJobsAreDecidedByTheMatchedRulesActions) {
  struct Case {
    const char* name;
    std::u16string text;
    uint8_t reply;
    const char* line;
  } cases[] = {
      {"block", u"the secret plan", 1, "[dlp][channelguard][print] scan end:content hit,block."},
      {"warn", u"see PRJ-1234", 0,
       "[dlp][channelguard][print] scan end:content hit,audit and warn."},
      {"audit: CR LF pairs are removed first", u"a\r\nb", 0,
       "[dlp][channelguard][print] scan end:content hit,audit."},
      {"no hit", u"nothing here", 0, "[dlp][channelguard][print] scan end:content is not hit."},
      {"text ends at its first NUL", std::u16string(u"clean\0secret", 12), 0,
       "[dlp][channelguard][print] scan end:content is not hit."},
  };
  for (const auto& c : cases) {
    // Without this, a line logged by an earlier case could satisfy the checks of this one.
    ClearLines();
    EXPECT_EQ(PrintText(c.text), c.reply) << c.name;
    EXPECT_TRUE(Logged(c.line)) << c.name;
    EXPECT_TRUE(Logged("[dlp][channelguard][print] scan was successful.")) << c.name;
  }
}

TEST_F(PrintChannelTest, ADocumentTheCallerCannotReadIsNotReadForIt) {
  // Lets other users pass through the folder, so that the refusal comes from the document's own
  // mode and not from the path to it.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string doc = root_.Write("others.txt", "a plain memo");
  ASSERT_EQ(chmod(doc.c_str(), 0600), 0);
  platform::ScopedCaller nobody({1, 65534, 65534});
  // The memo holds no keyword and would get 0 if it were scanned, as b.txt does below, so 1 can
  // come only from the refusal.
  EXPECT_EQ(PrintFile(doc), 1);
  EXPECT_TRUE(
      Logged("[dlp][channelguard][print] the caller may not read " + doc + ", not scanned."));
  EXPECT_FALSE(Logged("scan was successful."));
}

// With a reply length of 1 the decision is still reached and logged as a block; only the write to
// the reply is left out.
TEST_F(PrintChannelTest, ShortReplyIsNeverWritten) {
  EXPECT_EQ(PrintText(u"the secret plan", 1), 0xA5);
  EXPECT_TRUE(Logged("scan end:content hit,block."));
}

TEST_F(PrintChannelTest, DocumentsAreScannedFromTheirFile) {
  EXPECT_EQ(PrintFile(root_.Write("a.txt", "a secret memo")), 1);
  EXPECT_EQ(PrintFile(root_.Write("b.txt", "a plain memo")), 0);
  // A document that does not exist when the host opens it is not scannable: the job is blocked,
  // and nothing reads the path again.
  EXPECT_EQ(PrintFile(root_.Sub("missing.txt")), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][print] " + root_.Sub("missing.txt") +
                     " does not exist, not scanned."));
}

// The limit is compared with the size in bytes and only a larger size counts as big. Six UTF-16
// units make 12 bytes, so a limit of 12 scans the text and 11 does not.
TEST_F(PrintChannelTest, BigContentPassesUnscanned) {
  const std::u16string text = u"secret";  // 12 bytes of UTF-16LE
  PublishBigFileLimit(12);
  EXPECT_EQ(PrintText(text), 1);  // equal to the limit: scanned
  // The scan just made logged its success, which would fail the check below that no scan took
  // place.
  ClearLines();
  PublishBigFileLimit(11);
  EXPECT_EQ(PrintText(text), 0xA5);  // above: not scanned, reply left alone
  EXPECT_TRUE(Logged("[dlp][channelguard][print] this is a big file,no scan."));
  EXPECT_FALSE(Logged("scan was successful."));

  std::string doc = root_.Write("big.txt", "a secret memo");  // 13 bytes
  // Its 13 bytes exceed the limit of 11. Unlike big text, a big document gets an explicit 0 in the
  // reply.
  EXPECT_EQ(PrintFile(doc), 0);
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] it is a big file,pass."));
  PublishBigFileLimit(0);  // nothing is big
  // The same document is blocked once the limit is off, which shows that its size alone let it
  // pass before.
  EXPECT_EQ(PrintFile(doc), 1);
}

TEST_F(PrintChannelTest, WithoutPolicyTheReplyIsLeftAlone) {
  // A separate store is needed because the fixture's own already holds a policy.
  PolicyStore empty;
  CPrintContrl bare(&empty);
  std::string req = Request({{"source_file", "NO FILE"}});
  std::string body = Utf16Le(u"secret");
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  bare.HandleCommand(1, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                     reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), reply,
                     &replyLength);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][print] failed to get the policy engine."));
}

TEST_F(PrintChannelTest, UnusableRequestGoesOnWithEmptyFields) {
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  const std::string broken = "{";
  ctrl_.HandleCommand(1, reinterpret_cast<const uint8_t*>(broken.data()), 1, nullptr, 0, reply,
                      &replyLength);
  EXPECT_TRUE(Logged("[dlp][channelguard][print] failed to get the map."));
  EXPECT_EQ(reply[0], 1);  // an empty source is a document that does not exist: not scannable
  // One-way calls carry no reply at all.
  ctrl_.HandleCommand(1, reinterpret_cast<const uint8_t*>(broken.data()), 1, nullptr, 0, nullptr,
                      nullptr);
}

}  // namespace
}  // namespace cg

namespace cg {
namespace {

// A scan-after hook that fails every scan, as an engine fault would.
int FailTheScan(int, vndlp::policyengine::CVnPolicyBuilder*, vndlp::wrapper::CVnExtractorTree&,
                vndlp::contentextractor::CVnContentExtractor*, int, vndlp::wrapper::CVnContentTree&,
                vndlp::wrapper::CVnResultTrees&, int, int&, vndlp::common::CVnBase*&,
                vndlp::contentextractor::CVnContentExtractor*&, void*) {
  // The arguments are ignored, so the scan fails whatever the text holds.
  return -1;
}

// Derives from the base fixture and not from PrintChannelTest, whose SetUp would load the policy
// without the failing hook.
class FailedScanTest : public cg::testing::ChannelFixture {};

// Content the engine failed to scan was not read: it never passes as clean.
TEST_F(FailedScanTest, AFailedScanIsDecidedAsContentThatCouldNotBeRead) {
  // Calls the store directly so that FailTheScan can be given as the scan-after hook, while the
  // usual completion hook stays in place.
  ASSERT_TRUE(store_
                  .Load(cg::testing::Envelope(kPolicy, kNames, kActions), &FailTheScan,
                        &ScanCompletedHook, root_.Sub("dlpsdk/conf/"))
                  .ok());
  CPrintContrl ctrl{&store_};
  const std::string req = Request({{"source_file", "NO FILE"}, {"dest_file", "title"}});
  // This text matches no rule and would get 0 from a working scan, so the reply 1 below is owed to
  // the failure alone.
  const std::string body = Utf16Le(u"nothing to see here");
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  ctrl.HandleCommand(1, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                     reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), reply,
                     &replyLength);
  EXPECT_EQ(reply[0], 1);
  EXPECT_TRUE(Logged("scan was failed---VN_FAILED."));
  EXPECT_TRUE(
      Logged("could not be read in full (the engine failed to scan it),incomplete_scan=block."));
}

}  // namespace
}  // namespace cg

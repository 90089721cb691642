// The Outlook controller driven directly: the switch, the mail buffer, attachments (also zipped,
// big, released, of names that differ in case, empty), the reply rules, background jobs and what a
// mail leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "channels/MailRequest.h"
#include "ledger/SendCountLedger.h"
#include "tests/module/channels/OutlookFixture.h"
#include "tests/module/ledger/LedgerTestTree.h"

namespace cg {
namespace {

namespace fs = std::filesystem;
using cg::testing::Envelope;
using cg::testing::FakeTally;
using cg::testing::TestMail;
using namespace std::chrono_literals;

// Feeds fixed-layout mail buffers to the Outlook controller and checks the reply byte, the log and
// the files left on disk. SetUp loads the policy and initialises the controller, and each fixture
// test then sets the channel switch: 0 passes a mail unread, 1 answers at once and scans in a
// background job, 2 scans before it answers. After a background send, the jobs must be waited for,
// or the controller destroyed, before log and files are inspected. The tests at the end call the
// mail parser and the recipient clean-up without a controller.
const char* kPolicy = R"({
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_memo", "type": "keyword", "keywords": ["memo"]},
    {"name": "r_rival", "type": "regex", "patterns": ["@rival\\.example\\b"],
     "fields": ["recipients"]}
  ],
  "targets": [
    {"name": "t_secret", "severity": 3, "channels": ["OUTLOOK"], "condition": "r_secret | r_rival"},
    {"name": "t_memo", "severity": 1, "channels": ["OUTLOOK"], "condition": "r_memo"}
  ]
})";
// The keyword rule and the rival-domain rule share the displayed name `Secrets`, so one action
// entry below covers both and makes either of them block. `Memos` has an entry of its own, which
// ends in an audit and lets the mail pass.
const char* kNames = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_rival", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_memo", "value": {"name": "Memos", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets by mail"}]},
  {"strrulename": "Memos", "actionlist": [{"iaciontype": 1, "strcontext": ""}]}
])";

constexpr const char* kBlockLine = "[dlp][channelguard][outlook] scan end:content hit,block.";
constexpr const char* kNoHitLine = "[dlp][channelguard][outlook] scan end:content is not hit.";
// 添加送扫文件:
const std::string kAddedLine =
    "\xE6\xB7\xBB\xE5\x8A\xA0\xE9\x80\x81\xE6\x89\xAB\xE6\x96\x87\xE4\xBB\xB6:";
// 加白文件计数减1：1kmd5=
const std::string kConsumedLine =
    "\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6\xE8\xAE\xA1\xE6\x95\xB0\xE5\x87\x8F"
    "1\xEF\xBC\x9A"
    "1kmd5=";

using Attachments = std::vector<std::pair<std::string, std::string>>;
// The default subject contains none of the policy's keywords, so a hit can be put down to the
// field a test fills in.
TestMail MakeMail(std::string body, Attachments attachments = {}, std::string subject = "minutes") {
  TestMail mail;
  mail.body = std::move(body);
  mail.attachments = std::move(attachments);
  mail.subject = std::move(subject);
  return mail;
}

class OutlookChannelTest : public cg::testing::OutlookFixture {
 protected:
  void SetUp() override {
    OutlookFixture::SetUp();
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions)));
    tally_.Answer(0);  // nothing released unless a test says so
    ASSERT_TRUE(ctrl_.Init());
  }
  // Everything of the mails is gone: no per-file folder, no OutlookDebug.
  void ExpectNothingLeft(const std::string& label) {
    EXPECT_TRUE(LeftTempFolders().empty()) << label;
    EXPECT_FALSE(fs::exists(DebugFolder())) << label;
  }

  FakeTally tally_;
  SendCountLedger ledger_{FAKE_SEND_TALLY};
  // Declared last and so destroyed first: its destructor waits for background jobs, and the ledger
  // and the tally must still exist while those finish.
  COutlookExchange ctrl_{&store_, &ledger_};
};

TEST_F(OutlookChannelTest, SwitchOffPassesWithoutReadingTheMail) {
  SetSwitch(0);
  TestMail mail;
  mail.body = "the secret plan";
  mail.attachments = {{"plan.txt", "secret"}};
  EXPECT_EQ(Send(ctrl_, mail), 0);
  EXPECT_TRUE(Logged("[dlp][channelguard][outlook] GetMailAction:outlook channel action:0"));
  EXPECT_FALSE(Logged("scan end:"));
  EXPECT_FALSE(Logged(kAddedLine));
  EXPECT_TRUE(LeftTempFolders().empty());
  EXPECT_FALSE(fs::exists(DebugFolder()));  // not read, but the hook's copies of the mail go
}

TEST_F(OutlookChannelTest, SynchronousMailsAreDecidedByTheirFields) {
  SetSwitch(2);
  // A document package: the text sits in an XML member of a zip.
  const std::string work = root_.Sub("docx");
  fs::create_directories(work + "/word");
  root_.Write("docx/word/document.xml",
              "<w:document><w:body><w:p><w:t>a secret figure</w:t></w:p></w:body></w:document>");
  root_.Write("docx/[Content_Types].xml", "<Types/>");
  // Zipping from inside the folder gives member names relative to it, such as `word/document.xml`,
  // the layout of a real document package. The `zip` tool has to be installed on the machine.
  ASSERT_EQ(std::system(("cd '" + work + "' && zip -q -r ../report.docx . >/dev/null").c_str()), 0);
  const std::string docx = cg::testing::ReadFile(root_.Sub("report.docx"));

  struct Case {
    const char* name;
    TestMail mail;
    uint8_t reply;
    const char* line;
  } cases[] = {
      {"plain attachment", MakeMail("", {{"plan.txt", "the secret plan"}}), 1, kBlockLine},
      {"zipped document", MakeMail("", {{"report.docx", docx}}), 1, kBlockLine},
      {"body", MakeMail("a secret body"), 1, kBlockLine},
      {"subject", MakeMail("", {}, "secret minutes"), 1, kBlockLine},
      {"audited", MakeMail("a memo"), 0,
       "[dlp][channelguard][outlook] scan end:content hit,audit."},
      {"clean", MakeMail("see you", {{"a.txt", "hello"}}), 0, kNoHitLine},
      {"an attachment of zero bytes", MakeMail("", {{"empty.bin", ""}}), 0, kNoHitLine},
      {"a recipient of the rival domain", MakeMail("hi"), 1, kBlockLine},
      {"the rival domain in the body only", MakeMail("ask x@rival.example"), 0, kNoHitLine},
  };
  // MakeMail takes no recipients, so the cc is set by position: index 7 is the rival recipient
  // case, and a case inserted before it shifts that number. The case after it has the same domain
  // in the body and must pass, because the rule reads only the recipients.
  cases[7].mail.cc = "carol@partner.example; dave@rival.example";
  for (const auto& c : cases) {
    ClearLines();
    EXPECT_EQ(Send(ctrl_, c.mail), c.reply) << c.name;
    EXPECT_TRUE(Logged(c.line)) << c.name;
    ExpectNothingLeft(c.name);
  }
}

TEST_F(OutlookChannelTest, AShortReplyIsNeverWritten) {
  SetSwitch(2);
  TestMail mail;
  mail.body = "the secret plan";
  EXPECT_EQ(Send(ctrl_, mail, 1), 0xA5);
  EXPECT_TRUE(Logged(kBlockLine));  // decided, only not answered
}

TEST_F(OutlookChannelTest, AttachmentsWhoseNamesDifferInCaseOrNotAtAllAreAllScanned) {
  SetSwitch(2);
  TestMail mail;
  // Both names have to appear in the log exactly as spelled. If names were matched without regard
  // to case, one of the two files could take the place of the other.
  mail.attachments = {{"Notes.txt", "harmless"}, {"notes.txt", "harmless too"}};
  EXPECT_EQ(Send(ctrl_, mail), 0);
  EXPECT_TRUE(Logged(kAddedLine + "Notes.txt,"));
  EXPECT_TRUE(Logged(kAddedLine + "notes.txt,"));
  ExpectNothingLeft("case");
  // Two attachments of one name are both scanned: the second cannot slip through unscanned.
  ClearLines();
  mail.attachments = {{"notes.txt", "harmless"}, {"notes.txt", "a secret"}};
  EXPECT_EQ(Send(ctrl_, mail), 1);
  // The reply alone shows that the second file was read. The count shows that the first one was
  // added too and not replaced by its namesake.
  EXPECT_EQ(CountLogged(kAddedLine + "notes.txt,"), 2u);
  ExpectNothingLeft("same name");
}

TEST_F(OutlookChannelTest, AtMost260AttachmentsAreRead) {
  SetSwitch(2);
  TestMail mail;
  for (int i = 0; i < 260; ++i) mail.attachments.push_back({"a" + std::to_string(i) + ".txt", "x"});
  std::string buffer = WriteMail(mail);
  // The count is a little-endian number of two bytes: 300 is 0x012C, so 0x2C goes first and 0x01
  // second. The buffer itself holds 260 entries, and the reader must stop there instead of
  // following the claim.
  buffer[MailRequestLayout::kCountOffset] = char(300 & 0xFF);  // the hook claims 300
  buffer[MailRequestLayout::kCountOffset + 1] = char(300 >> 8);
  EXPECT_EQ(SendBuffer(ctrl_, buffer), 0);
  EXPECT_EQ(CountLogged(kAddedLine), 260u);
  EXPECT_TRUE(Logged(kAddedLine + "a259.txt,"));
  ExpectNothingLeft("260");
}

TEST_F(OutlookChannelTest, ATruncatedMailBufferIsRefused) {
  SetSwitch(2);
  TestMail mail;
  mail.body = "the secret plan";
  mail.attachments = {{"a.txt", "secret"}, {"b.txt", "secret"}};
  const std::string full = WriteMail(mail);
  struct Case {
    const char* name;
    // Entries start at byte 5722 and take 1040 bytes each, so the two announced ones need 7802.
    // The last two cases end at 6762 and 7282 and fall short. The case without the count keeps one
    // of its two bytes.
    size_t length;
  } cases[] = {
      {"empty", 0},
      {"within the subject", 4000},
      {"without the count", MailRequestLayout::kCountOffset + 1},
      {"one entry of two", MailRequestLayout::kEntriesOffset + MailRequestLayout::kEntrySize},
      {"half of the second entry",
       MailRequestLayout::kEntriesOffset + MailRequestLayout::kEntrySize * 3 / 2},
  };
  for (const auto& c : cases) {
    ClearLines();
    // A copy of exactly that length, so that a read past its end is caught by the sanitizer.
    std::string cut = full.substr(0, c.length);
    EXPECT_EQ(SendBuffer(ctrl_, cut), 0xA5) << c.name;
    EXPECT_TRUE(Logged("[dlp][channelguard][outlook] mail request refused: ")) << c.name;
    EXPECT_FALSE(Logged("scan end:")) << c.name;
  }
  // Exactly the two entries the count announces are enough.
  ClearLines();
  EXPECT_EQ(SendBuffer(ctrl_, full.substr(0, MailRequestLayout::kEntriesOffset +
                                                 2 * MailRequestLayout::kEntrySize)),
            1);
}

TEST_F(OutlookChannelTest, ABigAttachmentLetsTheWholeMailPassUnscanned) {
  SetSwitch(2);
  PublishBigFileLimit(100);
  TestMail mail;
  mail.body = "the secret plan";
  // The body and the small attachment both hold the keyword, so reply 0 can only mean that the
  // 101-byte file made the controller skip the scan of the whole mail.
  mail.attachments = {{"big.bin", std::string(101, 'b')}, {"small.txt", "secret"}};
  EXPECT_EQ(Send(ctrl_, mail), 0);
  EXPECT_TRUE(Logged("[dlp][channelguard][outlook] it is a big file, pass."));
  EXPECT_FALSE(Logged("scan end:"));
  ExpectNothingLeft("big");
  // At the limit an attachment is not big.
  ClearLines();
  // Exactly 100 bytes is still within the limit. The block that follows comes from the small
  // attachment and so proves that the scan took place.
  mail.attachments = {{"edge.bin", std::string(100, 'b')}, {"small.txt", "secret"}};
  EXPECT_EQ(Send(ctrl_, mail), 1);
}

TEST_F(OutlookChannelTest, ReleasedAttachmentsLoseAUseOnlyWhenTheMailPasses) {
  SetSwitch(2);
  tally_.Answer(1);  // every attachment the database is asked about has one use left
  TestMail mail;
  mail.attachments = {{"released.txt", "the secret plan"}};
  EXPECT_EQ(Send(ctrl_, mail), 0);  // not scanned: released
  EXPECT_FALSE(Logged(kAddedLine + "released.txt"));
  EXPECT_EQ(tally_.Last(false).calls, 1);  // one use taken off
  EXPECT_TRUE(Logged(kConsumedLine));

  tally_.Answer(1);
  ClearLines();
  // The attachment stays released and is not what blocks here; the new body does. The use is taken
  // off according to the outcome for the whole mail, not as soon as a released attachment is
  // recognised.
  mail.body = "and a secret body";
  EXPECT_EQ(Send(ctrl_, mail), 1);
  EXPECT_EQ(tally_.Last(false).calls, 0);  // blocked: the grant keeps its use
  EXPECT_FALSE(Logged(kConsumedLine));
  ExpectNothingLeft("released");
}

TEST_F(OutlookChannelTest, AReleasedAttachmentWhoseUseCannotBeTakenIsScanned) {
  SetSwitch(2);
  // The database says one use is left, but another send takes it first: the take is refused.
  tally_.Answer(1, 0);
  TestMail mail;
  mail.attachments = {{"released.txt", "the secret plan"}};
  // The same attachment passes in the test above, where the take succeeds. The keyword is nowhere
  // else in this mail, so a block shows that the refused take sent the attachment back to the
  // scan.
  EXPECT_EQ(Send(ctrl_, mail), 1);  // scanned after all: the keyword blocks
  EXPECT_TRUE(Logged("no use of the released attachment could be taken"));
  EXPECT_FALSE(Logged(kConsumedLine));
  ExpectNothingLeft("refused take");
}

TEST_F(OutlookChannelTest, BackgroundMailsAnswerAtOnceAndAreScannedAfterwards) {
  SetSwitch(1);
  TestMail mail;
  mail.attachments = {{"plan.txt", "the secret plan"}};
  // The answer is 0 although the scan will find the keyword, because it is given before there is a
  // result. In this mode a hit shows only in the log.
  EXPECT_EQ(Send(ctrl_, mail), 0);
  ASSERT_TRUE(ctrl_.WaitForJobs(10s));
  EXPECT_TRUE(Logged(kBlockLine));
  ExpectNothingLeft("background");
}

TEST_F(OutlookChannelTest, TheControllerWaitsForItsBackgroundJobsBeforeItGoes) {
  SetSwitch(1);
  {
    COutlookExchange leaving(&store_, &ledger_);
    ASSERT_TRUE(leaving.Init());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Send(leaving, MakeMail("the secret plan", {{"plan.txt", "secret"}})), 0);
    }
  }  // the destructor returns only when no job runs code of the controller any more
  // There is no WaitForJobs in this test, so four lines can be relied on only because the
  // destructor let all four jobs finish.
  EXPECT_EQ(CountLogged(kBlockLine), 4u);
  ExpectNothingLeft("destroyed");
}

TEST_F(OutlookChannelTest, ConcurrentMailsKeepTheirOwnAttachments) {
  SetSwitch(2);
  // Every mail has an attachment of the same name; only the odd ones hold the keyword.
  constexpr int kMails = 8;
  std::vector<std::string> buffers;
  for (int i = 0; i < kMails; ++i) {
    TestMail mail;
    mail.attachments = {{"report.txt", i % 2 ? "a secret report" : "a plain report"}};
    // Mails are written one after another before a thread starts, so the threads share the
    // controller but each has a buffer of its own.
    buffers.push_back(WriteMail(mail));
  }
  // Each thread writes only its own element, which needs no lock for a vector of bytes; a
  // vector<bool> would pack several results into one byte.
  std::vector<uint8_t> replies(kMails, 0xA5);
  std::vector<std::thread> threads;
  for (int i = 0; i < kMails; ++i) {
    threads.emplace_back([&, i] { replies[i] = SendBuffer(ctrl_, buffers[i]); });
  }
  for (auto& t : threads) t.join();
  // Mails 1, 3, 5 and 7 must be blocked and 0, 2, 4 and 6 must pass. If the files named report.txt
  // were mixed up between mails, at least one reply would come out wrong.
  for (int i = 0; i < kMails; ++i) EXPECT_EQ(replies[i], i % 2 ? 1 : 0) << "mail " << i;
  ExpectNothingLeft("concurrent, synchronous");

  // The same in the background: every job cleans up its own files, whatever the others do.
  SetSwitch(1);
  for (int i = 0; i < kMails; ++i) {
    TestMail mail;
    mail.attachments = {{"report.txt", "a secret report"}};
    EXPECT_EQ(Send(ctrl_, mail), 0);
  }
  // The mails are answered before their files are cleaned up, so looking at the folders without
  // this wait would race with jobs still running.
  ASSERT_TRUE(ctrl_.WaitForJobs(20s));
  ExpectNothingLeft("concurrent, background");
}

TEST_F(OutlookChannelTest, WithoutPolicyOrRequestTheReplyIsLeftAlone) {
  SetSwitch(2);
  // The mail holds a blocking keyword, but this store has no policy loaded. The untouched 0xA5
  // shows that the controller gives no answer at all in that case, neither pass nor block.
  PolicyStore empty;
  COutlookExchange bare(&empty, &ledger_);
  TestMail mail;
  mail.body = "secret";
  EXPECT_EQ(Send(bare, mail), 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][outlook] failed to get the policy engine."));

  const std::string buffer = WriteMail(mail);
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  ctrl_.HandleCommand(8, reinterpret_cast<const uint8_t*>("{"), 1,
                      reinterpret_cast<const uint8_t*>(buffer.data()), uint32_t(buffer.size()),
                      reply, &replyLength);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][outlook] failed to get the map."));
  // One-way calls carry no reply at all.
  ctrl_.HandleCommand(8, reinterpret_cast<const uint8_t*>("{}"), 2,
                      reinterpret_cast<const uint8_t*>(buffer.data()), uint32_t(buffer.size()),
                      nullptr, nullptr);
}

TEST(MailRequestTest, TheParserReadsWhatCgctlWrites) {
  cgctl::MailFields fields;
  fields.from = "a@x.cn";
  fields.to = "b@y.cn;c@z.cn";
  fields.cc = "d@x.cn";
  fields.bcc = "e@x.cn";
  fields.subject = "\xE5\x90\x88\xE5\x90\x8C";  // 合同
  fields.bodyPath = "/tmp/body.txt";
  fields.attachments = {{"one.docx", "/tmp/1"}, {"two.pdf", "/tmp/2"}};
  // Building with one component and parsing with the other ties the two to one layout: a field
  // moved on one side only makes the comparisons below fail.
  Result<std::string> built = cgctl::BuildMailRequest(fields);
  ASSERT_TRUE(built.ok()) << built.status().ToString();
  const std::string& buffer = *built;
  ASSERT_EQ(buffer.size(), MailRequestLayout::kFullSize);
  Result<MailRequestFields> read =
      ParseMailRequest(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  MailRequestFields parsed = *read;
  EXPECT_EQ(parsed.sender, u"a@x.cn");
  EXPECT_EQ(parsed.to, u"b@y.cn;c@z.cn");
  EXPECT_EQ(parsed.cc, u"d@x.cn");
  EXPECT_EQ(parsed.bcc, u"e@x.cn");
  EXPECT_EQ(parsed.subject, u"\x5408\x540C");
  EXPECT_EQ(parsed.bodyPath, u"/tmp/body.txt");
  ASSERT_EQ(parsed.attachments.size(), 2u);
  EXPECT_EQ(parsed.attachments[1].name, u"two.pdf");
  EXPECT_EQ(parsed.attachments[1].path, u"/tmp/2");

  // A text that fills its field without a NUL ends at the field's end.
  std::string full(MailRequestLayout::kFullSize, 'A');
  // Filled with `A`, the two count bytes would read 0x4141 and announce 16705 attachments. They
  // are cleared so that only the text fields are tested.
  full[MailRequestLayout::kCountOffset] = 0;
  full[MailRequestLayout::kCountOffset + 1] = 0;
  read = ParseMailRequest(reinterpret_cast<const uint8_t*>(full.data()), full.size());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  // The field sizes are in bytes and the parsed text is in UTF-16 units, hence the division by
  // two.
  EXPECT_EQ(read->subject.size(), MailRequestLayout::kTextField / 2);
  EXPECT_EQ(read->bodyPath.size(), MailRequestLayout::kPathField / 2);

  // Buffers that do not hold what they announce are refused with the fault named.
  std::string twoEntries(MailRequestLayout::kEntriesOffset + MailRequestLayout::kEntrySize, '\0');
  twoEntries[MailRequestLayout::kCountOffset] = 2;
  struct Refusal {
    const char* name;
    const char* bytes;
    // The missing buffer also claims 100 bytes, as the short one does, so its different message
    // shows that the pointer is checked before the length.
    size_t length;
    const char* status;
  } refusals[] = {
      {"no buffer", nullptr, 100, "invalid argument: no mail buffer"},
      {"shorter than the fixed part", full.data(), 100,
       "invalid argument: mail buffer of 100 bytes, shorter than its fixed part (5722)"},
      {"fewer entries than announced", twoEntries.data(), twoEntries.size(),
       "invalid argument: mail buffer of 6762 bytes, too short for 2 attachment entries (7802)"},
  };
  for (const Refusal& r : refusals) {
    Result<MailRequestFields> refused =
        ParseMailRequest(reinterpret_cast<const uint8_t*>(r.bytes), r.length);
    EXPECT_FALSE(refused.ok()) << r.name;
    EXPECT_EQ(refused.status().ToString(), r.status) << r.name;
  }
}

// The list is split at semicolons, the pieces are trimmed, empty ones are dropped, and the rest is
// joined again without a trailing separator. In the third case the pieces are two blanks, one
// address and two empty texts, and only the address remains. An empty list stays empty.
TEST(MailRecordTest, RecipientsAreNormalised) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a@x.cn", "a@x.cn"},
      {"a@x.cn; b@y.cn;", "a@x.cn;b@y.cn"},
      {" ; ;a@x.cn;;", "a@x.cn"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseRecipients(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cg

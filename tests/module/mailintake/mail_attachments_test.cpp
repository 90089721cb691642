// The mail attachment intake: root files in name order with temporary files of their own,
// released attachments left out, attachments that already are files, Base64 attachments.
#include "mailintake/MailAttachments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ledger/SendCountLedger.h"
#include "platform/Config.h"
#include "tests/testutil/log_capture.h"
#include "tests/module/ledger/LedgerTestTree.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

namespace fs = std::filesystem;
using cg::testing::FakeTally;
using cg::testing::LogCapture;
using cg::testing::ReadFile;
using cg::testing::TempDir;
using vndlp::common::CVnRootFile;

// 附件为加白文件,文件名= / 添加送扫文件: / 附件为加白文件,文件名: / 添加送扫文件：
const std::string kReleasedData =
    "\xE9\x99\x84\xE4\xBB\xB6\xE4\xB8\xBA\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6,"
    "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D=";
const std::string kAddData =
    "\xE6\xB7\xBB\xE5\x8A\xA0\xE9\x80\x81\xE6\x89\xAB\xE6\x96\x87\xE4\xBB\xB6:";
const std::string kReleasedFile =
    "\xE9\x99\x84\xE4\xBB\xB6\xE4\xB8\xBA\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6,"
    "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D:";
const std::string kAddFile =
    "\xE6\xB7\xBB\xE5\x8A\xA0\xE9\x80\x81\xE6\x89\xAB\xE6\x96\x87\xE4\xBB\xB6\xEF\xBC\x9A";
const std::string kDecodeFailed =
    "smtp \xE9\x99\x84\xE4\xBB\xB6\xE8\xA7\xA3\xE7\xA0\x81\xE5\xA4\xB1\xE8\xB4\xA5"
    "1\xEF\xBC\x81\xEF\xBC\x81";

// Points the agent at a temporary root and gives each test an empty intake: root files, released
// items and input. The input holds pointers into files_, so files_ is declared before it and
// destroyed after it.
class MailAttachmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before the reload, which would otherwise keep the earlier root.
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    platform::ReloadConfigForTesting();
    tally_.Answer(0);  // nothing released unless a test says so
  }
  void TearDown() override {
    // Undone in the same order, so that a later test in this process does not work with a root
    // that is deleted along with this fixture.
    unsetenv("CG_AGENT_ROOT");
    platform::ReloadConfigForTesting();
  }
  // Attachments that arrive as bytes are written below this folder; those that are files already
  // leave it unused.
  std::string TempFolder() const { return root_.Sub("var/appdata/common/dlptemp"); }

  // The root files the input received, in input order.
  static std::vector<const CVnRootFile*> InputFiles(const vndlp::wrapper::CVnInput& input) {
    std::vector<const CVnRootFile*> out;
    // The cast gives a null pointer for an object that is no root file. The tests dereference the
    // results, so they rely on the intake adding nothing else.
    for (auto* object : input.GetObjects()) out.push_back(dynamic_cast<const CVnRootFile*>(object));
    return out;
  }
  static std::string Bytes(const CVnRootFile& f) {
    // Data is null for attachments scanned from disk while their size may be above 0, so the
    // pointer decides here and not the size.
    return f.data == nullptr ? "" : std::string(reinterpret_cast<const char*>(f.data), f.size);
  }

  TempDir root_;
  FakeTally tally_;
  SendCountLedger ledger_{FAKE_SEND_TALLY};
  MailRootFiles files_;
  std::list<WhitelistItem> released_;
  vndlp::wrapper::CVnInput input_{nullptr, false};
};

// The names are given out of order, and two differ only in case. They must come out sorted by byte
// value, as two separate attachments.
TEST_F(MailAttachmentsTest, AttachmentsBecomeRootFilesInNameOrderWithTemporaryFiles) {
  const std::string upper = "Upper case name";
  const std::string lower = "lower case name";
  MailAttachmentMap attachments = {
      {"report.txt", lower}, {"Report.txt", upper}, {"empty.bin", std::string_view()}};
  LogCapture log;
  AddMailAttachments({}, input_, attachments, &files_, &released_, false, &ledger_);

  auto inputFiles = InputFiles(input_);
  ASSERT_EQ(inputFiles.size(), 3u);
  // Byte order of the names: "Report.txt" < "empty.bin" < "report.txt".
  const char* names[] = {"Report.txt", "empty.bin", "report.txt"};
  const std::string contents[] = {upper, "", lower};
  for (size_t i = 0; i < 3; ++i) {
    const CVnRootFile& f = *inputFiles[i];
    // The input refers to the elements of files_ themselves and not to copies. The addresses still
    // match after three additions, so growing the container must not move earlier elements.
    EXPECT_EQ(&f, &files_.files[i]) << names[i];
    EXPECT_EQ(f.kind, vndlp::common::kKindRootFile);
    EXPECT_EQ(f.sourceKind, vndlp::common::kSourcePath) << names[i];
    EXPECT_EQ(f.size, contents[i].size()) << names[i];
    EXPECT_EQ(Bytes(f), contents[i]) << names[i];
    // Each in a folder of its own below dlptemp, under its own name, with the same bytes.
    const fs::path path = f.path;
    EXPECT_EQ(path.filename().string(), names[i]);
    EXPECT_EQ(path.parent_path().parent_path().string(), TempFolder());
    EXPECT_EQ(ReadFile(f.path), contents[i]) << names[i];
    // The line carries the name and ends with the size in bytes, such as 15 for Report.txt and 0
    // for empty.bin.
    EXPECT_FALSE(log.Containing(kAddData + names[i] +
                                ",\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xA7"
                                "\xE5\xB0\x8F:" +
                                std::to_string(contents[i].size()))
                     .empty());
  }
  EXPECT_NE(inputFiles[0]->path, inputFiles[2]->path);
  EXPECT_TRUE(released_.empty());
}

TEST_F(MailAttachmentsTest, AttachmentsOfOneNameAreAllKeptInTheirOrder) {
  // The map accepts equal names and keeps them in the order of insertion. In one common folder the
  // second file would overwrite the first.
  MailAttachmentMap attachments;
  attachments.emplace("same.txt", "first");
  attachments.emplace("same.txt", "second");
  AddMailAttachments({}, input_, attachments, &files_, &released_, false, &ledger_);
  auto inputFiles = InputFiles(input_);
  ASSERT_EQ(inputFiles.size(), 2u);
  EXPECT_EQ(ReadFile(inputFiles[0]->path), "first");
  EXPECT_EQ(ReadFile(inputFiles[1]->path), "second");
  EXPECT_NE(inputFiles[0]->path, inputFiles[1]->path);  // each in a folder of its own
}

TEST_F(MailAttachmentsTest, ReleasedAttachmentsAreLeftOutButAnEmptyOneNeverIs) {
  // The answer holds for each query, so whether an attachment is left out depends only on whether
  // the ledger asks at all.
  tally_.Answer(1);  // one use left for every file the database is asked about
  MailAttachmentMap attachments = {{"a.txt", "released bytes"}, {"z.bin", std::string_view()}};
  LogCapture log;
  AddMailAttachments({}, input_, attachments, &files_, &released_, false, &ledger_);

  auto inputFiles = InputFiles(input_);
  ASSERT_EQ(inputFiles.size(), 1u);  // the empty attachment: the ledger refuses empty data
  EXPECT_EQ(fs::path(inputFiles[0]->path).filename(), "z.bin");
  ASSERT_EQ(released_.size(), 1u);
  // The item is kept with its count and keys, in the type that ConsumeWhitelistItem takes to book
  // the use.
  EXPECT_EQ(released_.front().count, 1);
  EXPECT_EQ(released_.front().key1k.size(), 32u);
  EXPECT_FALSE(log.Containing(kReleasedData + "a.txt").empty());
  // No temporary file was written for the released attachment.
  size_t folders = 0;
  // Each attachment written gets one folder, so the single folder belongs to z.bin and a second
  // one would come from a.txt.
  for (const auto& e : fs::directory_iterator(TempFolder())) folders += e.is_directory();
  EXPECT_EQ(folders, 1u);
}

// An entry in the file map takes the place of the attachment's bytes: the size is 12, from the
// file, and not 7, the length of "ignored".
TEST_F(MailAttachmentsTest, AttachmentsOnDiskAreScannedFromTheirFile) {
  const std::string onDisk = root_.Write("saved/plan.doc", "twelve bytes");
  MailFileMap fileMap = {{"plan.doc", onDisk}, {"missing.doc", root_.Sub("nowhere")}};
  MailAttachmentMap attachments = {{"plan.doc", "ignored"}, {"missing.doc", "ignored"}};
  LogCapture log;
  AddMailAttachments(fileMap, input_, attachments, &files_, &released_, false, &ledger_);
  auto inputFiles = InputFiles(input_);
  ASSERT_EQ(inputFiles.size(), 2u);
  // "missing.doc" sorts before "plan.doc", so it comes first although it is listed second.
  EXPECT_EQ(inputFiles[0]->path, root_.Sub("nowhere"));
  // A file that cannot be found is still handed on under its path with size 0, not dropped.
  EXPECT_EQ(inputFiles[0]->size, 0u);  // cannot be looked up
  EXPECT_EQ(inputFiles[1]->path, onDisk);
  EXPECT_EQ(inputFiles[1]->size, 12u);
  EXPECT_EQ(inputFiles[1]->data, nullptr);  // the engine reads the file
  EXPECT_FALSE(log.Containing(kAddFile + onDisk).empty());
  // Holds both when the folder was never created and when it is there but empty; either way no
  // temporary copy was made.
  EXPECT_FALSE(fs::exists(TempFolder()) && !fs::is_empty(TempFolder()));

  // The second pass offers the same file with a grant of two uses. It has its own input and root
  // files, so what the first pass added cannot be counted here.
  tally_.Answer(2);
  MailRootFiles again;
  vndlp::wrapper::CVnInput second(nullptr, false);
  released_.clear();
  AddMailAttachments(fileMap, second, {{"plan.doc", "ignored"}}, &again, &released_, false,
                     &ledger_);
  EXPECT_TRUE(second.GetObjects().empty());
  ASSERT_EQ(released_.size(), 1u);
  EXPECT_EQ(released_.front().count, 2);
  // For a file on disk the line names its full path, whereas the line for released bytes names the
  // attachment.
  EXPECT_FALSE(log.Containing(kReleasedFile + onDisk).empty());
}

TEST_F(MailAttachmentsTest, Base64AttachmentsAreDecodedFirst) {
  // The line break falls between groups of four: the 12 characters before it give "secret pl", and
  // the group after it gives "an". The second text contains spaces and an exclamation mark, which
  // Base64 does not have.
  MailAttachmentMap attachments = {{"a.txt", "c2VjcmV0IHBs\r\nYW4="}, {"b.txt", "not base64!"}};
  LogCapture log;
  // The flag set to true says that the attachment texts are Base64; the other tests pass false and
  // get their bytes unchanged.
  AddMailAttachments({}, input_, attachments, &files_, &released_, true, &ledger_);
  auto inputFiles = InputFiles(input_);
  ASSERT_EQ(inputFiles.size(), 2u);
  EXPECT_EQ(Bytes(*inputFiles[0]), "secret plan");
  EXPECT_EQ(ReadFile(inputFiles[0]->path), "secret plan");
  // A text that decodes to nothing is an empty attachment, still scanned.
  EXPECT_EQ(inputFiles[1]->size, 0u);
  EXPECT_EQ(ReadFile(inputFiles[1]->path), "");
  // Logged once, for b.txt only. The failure does not keep the attachment out of the input.
  EXPECT_EQ(log.Containing(kDecodeFailed).size(), 1u);
}

// Padding is required, and nothing may follow it. Empty text is a success with no bytes, which the
// return value tells apart from a failure.
TEST(Base64DecodeTest, PaddingAndLineBreaksAreHandled) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    // A std::string with an explicit length, because the binary case begins with a zero byte and a
    // C string would end there.
    std::string bytes;
  } cases[] = {
      {"two pad characters", "QQ==", true, "A"},
      {"one pad character", "QUI=", true, "AB"},
      {"no padding needed", "QUJD", true, "ABC"},
      {"line breaks between groups", "QUJD\nREVG\r\nRw==", true, "ABCDEFG"},
      {"binary bytes", "AP8A/w==", true, std::string("\x00\xFF\x00\xFF", 4)},
      {"empty", "", true, ""},
      {"missing padding", "QQ", false, ""},
      {"character outside the alphabet", "QU*D", false, ""},
      {"data after the padding", "QQ==QUJD", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(DecodeBase64(c.text, &bytes), c.ok) << c.name;
    // Checked for failures too: "QQ==QUJD" starts with a valid group, yet no part of it may show
    // up in the result.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace cg

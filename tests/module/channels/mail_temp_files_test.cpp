// What a mail leaves behind and its removal: temporary attachment files of the scan input, the
// mail's own files in the hook's OutlookDebug folder, and everything that must survive (other
// mails' files, kept files, paths outside, targets of links).
#include "channels/MailTempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Config.h"
#include "support/TempFileWriter.h"
#include "support/TextEncoding.h"
#include "tests/testutil/log_capture.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

namespace fs = std::filesystem;
using cg::testing::LogCapture;
using cg::testing::TempDir;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;

class MailTempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    platform::ReloadConfigForTesting();
  }
  void TearDown() override {
    unsetenv("CG_AGENT_ROOT");
    platform::ReloadConfigForTesting();
  }
  std::string Debug(const std::string& relative) const {
    return root_.Write("var/appdata/common/dlptemp/OutlookDebug/" + relative, "x");
  }
  std::string DebugFolder() const { return root_.Sub("var/appdata/common/dlptemp/OutlookDebug"); }
  // A file written by TempFileWriter, as the intake writes attachments.
  static std::string Written(const std::u16string& name) {
    TempFileWriter writer;
    EXPECT_EQ(writer.Write(name, 0, "bytes", 5), 1);
    writer.Close();
    return Utf16ToUtf8(writer.GetPath());
  }

  TempDir root_;
  TempDir outside_;
};

TEST_F(MailTempFilesTest, OnlyTheMailsOwnHookFilesAreDeleted) {
  const std::string body = Debug("mail1/body.txt");
  const std::string attachment = Debug("mail1/deeper/att0");
  const std::string otherMail = Debug("mail2/att0");
  const std::string victim = outside_.Write("victim", "keep");
  LogCapture log;
  EXPECT_TRUE(
      DeleteOutlookDebugDir({body, attachment, victim, DebugFolder() + "/mail2/../mail2/att0"}));
  EXPECT_FALSE(fs::exists(body));
  EXPECT_FALSE(fs::exists(DebugFolder() + "/mail1"));  // emptied folders go too
  EXPECT_TRUE(fs::exists(otherMail));                  // another mail's file stays
  EXPECT_TRUE(fs::exists(victim));                     // outside OutlookDebug: never touched
  EXPECT_FALSE(log.Containing("[dlp][channelguard][outlook] delete dir successful!! ").empty());

  EXPECT_TRUE(DeleteOutlookDebugDir({otherMail}));
  EXPECT_FALSE(fs::exists(DebugFolder()));          // the last mail takes the folder with it
  EXPECT_TRUE(DeleteOutlookDebugDir({otherMail}));  // nothing there any more: nothing to do
}

TEST_F(MailTempFilesTest, LinksAreRemovedAsLinksAndNeverFollowed) {
  const std::string victim = outside_.Write("victim", "keep");
  Debug("mail1/.keep");
  fs::create_symlink(victim, DebugFolder() + "/mail1/link");
  fs::create_directory_symlink(outside_.path(), DebugFolder() + "/evil");
  LogCapture log;
  // Through a linked folder: refused.
  EXPECT_FALSE(DeleteOutlookDebugDir({DebugFolder() + "/evil/victim"}));
  EXPECT_FALSE(log.Containing("[dlp][channelguard][outlook]  delete dir failed! ").empty());
  EXPECT_TRUE(fs::exists(victim));
  // A linked file: the link goes, its target stays.
  EXPECT_TRUE(DeleteOutlookDebugDir({DebugFolder() + "/mail1/link"}));
  EXPECT_FALSE(fs::is_symlink(DebugFolder() + "/mail1/link"));
  EXPECT_TRUE(fs::exists(victim));

  // OutlookDebug itself a link: nothing below it is touched.
  fs::remove_all(DebugFolder());
  fs::create_directory_symlink(outside_.path(), DebugFolder());
  EXPECT_FALSE(DeleteOutlookDebugDir({DebugFolder() + "/victim"}));
  EXPECT_TRUE(fs::exists(victim));
}

TEST_F(MailTempFilesTest, ScanTempFilesGoUnlessKeptOrForeign) {
  const std::string first = Written(u"a.txt");
  const std::string kept = Written(u"b.txt");
  const std::string victim = outside_.Write("victim", "keep");
  const std::string sneaky = TempFileWriter::TempFolder() + "/" +
                             fs::path(first).parent_path().filename().string() +
                             "/../../../../victim";
  CVnRootFile a, b, foreign, escaping;
  a.SetPath(first);
  b.SetPath(kept);
  foreign.SetPath(victim);
  escaping.SetPath(sneaky);
  CVnProperty text(vndlp::common::kKindTextContent);
  vndlp::wrapper::CVnInput input(nullptr, false);
  for (vndlp::common::CVnBase* object :
       std::initializer_list<vndlp::common::CVnBase*>{&text, &a, &b, &foreign, &escaping}) {
    input.Add(object);
  }
  RemoveScanTempFiles(input, {kept});
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));  // its st… folder too
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace cg

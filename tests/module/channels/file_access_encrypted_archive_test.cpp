// The file-access channel and encrypted archives: with the prompt switch on, the user's password
// opens the archive for the scan; a refusal or a wrong password blocks it unscanned.
#include <gtest/gtest.h>

#include "ScriptedAnswers.h"
#include "channels/FileAccessCtrl.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/channels/LedgerChannelFixture.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::Request;

// Sends zips encrypted under one password to a file-access controller and checks the reply byte
// and the log lines. SetUp loads a one-keyword policy, empties the popup's scripted answers and
// builds the controller on the fixture's store. A test then publishes the prompt switch, queues an
// answer and makes one request through Access, in that order, because both must be in place when
// the controller handles the request. Reply 1 means the access is blocked and 0 that it passes.
const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["secret"]}],
  "targets": [{"name": "t_copy", "severity": 3, "channels": ["FILE_ACCESS"], "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no"}]}])";
const char kPassword[] = "Pa55-word";

class FileAccessEncryptedArchiveTest : public cg::testing::LedgerChannelFixture {
 protected:
  void SetUp() override {
    LedgerChannelFixture::SetUp();
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions)));
    (void)noticewinui::CScriptedAnswers(root_ + "/var/popup").Clear();
    files_.Member("plan.txt", "the secret plan");
    files_.Member("note.txt", "a harmless note");
    ctrl_ = std::make_unique<CFileAccessCtrl>(&store_);
  }
  // The password is glued to the `-p` switch, as the 7z command line expects. Callers test the
  // returned path for emptiness before they use it.
  std::string Locked(const std::string& name, const std::string& member) {
    return files_.Archive(name, {member}, {std::string("-p") + kPassword, "-mem=AES256"});
  }
  void Answer(const std::string& json) {
    const Status queued = noticewinui::CScriptedAnswers(root_ + "/var/popup").Append(3, json);
    ASSERT_TRUE(queued.ok()) << queued.ToString();
  }
  uint8_t Access(const std::string& path) {
    const std::string request = Request({{"source_file", path}});
    // Prefilled with a value that is neither 0 nor 1, so a reply that was never written cannot
    // pass for a decision.
    uint8_t reply[2] = {0xA5, 0xA5};
    uint32_t length = 2;
    ctrl_->HandleCommand(2, reinterpret_cast<const uint8_t*>(request.data()),
                         uint32_t(request.size()), nullptr, 0, reply, &length);
    return reply[0];
  }

  cg::testing::ArchiveFolder files_;
  std::unique_ptr<CFileAccessCtrl> ctrl_;
};

TEST_F(FileAccessEncryptedArchiveTest, PasswordDecidesWhetherTheArchiveIsScanned) {
  ASSERT_TRUE(PublishPromptSwitch(true).ok());
  const std::string right = std::string("{\"action\":1,\"password\":\"") + kPassword + "\"}";
  struct Case {
    const char* name;
    std::string member;
    std::string answer;
    uint8_t reply;
    bool scanned;
  } cases[] = {
      {"refused", "note.txt", R"({"action":0,"password":""})", 1, false},
      {"wrong password", "note.txt", R"({"action":1,"password":"guess"})", 1, false},
      {"right password, harmless member", "note.txt", right, 0, true},
      {"right password, secret member", "plan.txt", right, 1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, locked0.zip to locked3.zip, so no case adds its member to the
    // archive of an earlier one.
    const std::string zip = Locked("locked" + std::to_string(n++) + ".zip", c.member);
    ASSERT_FALSE(zip.empty());
    Answer(c.answer);
    ClearLines();
    EXPECT_EQ(Access(zip), c.reply);
    EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] GetEncryptedPackagePopupStatus:1"));
    // A refusal and a secret member both reply 1. Only the presence or absence of this line tells
    // a block without a scan from a block after a hit, so it is compared in both directions.
    EXPECT_EQ(Logged("[dlp][channelguard][fileacess] scan is successful."), c.scanned);
    EXPECT_FALSE(Logged(kPassword));
  }
}

TEST_F(FileAccessEncryptedArchiveTest, WithThePromptOffTheArchiveIsScannedWithoutPassword) {
  ASSERT_TRUE(PublishPromptSwitch(false).ok());
  const std::string zip = Locked("locked.zip", "plan.txt");
  ASSERT_FALSE(zip.empty());
  Answer(R"({"action":0,"password":""})");  // would block, were a window shown
  EXPECT_EQ(Access(zip), 0);                // the locked member cannot be read: nothing hits
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] GetEncryptedPackagePopupStatus:0"));
  EXPECT_TRUE(Logged("[dlp][channelguard][fileacess] scan is successful."));
}

}  // namespace
}  // namespace cg

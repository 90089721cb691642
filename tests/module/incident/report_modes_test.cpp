// How logs leave the module: the report step's modes through the real courier (ReportCourier.so)
// and the real framework (KORBase.so), both keeping the log in the incident spool; logs with their
// attached documents; the big-file release report; and popup messages to the user.
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/spool/IncidentSpool.h"
#include "incident/EdlpLog.h"
#include "incident/ReportUploader.h"
#include "incident/Reporting.h"
#include "platform/Paths.h"
#include "tests/module/incident/IncidentWorld.h"

namespace cg::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new IncidentEnvironment);

const char* kSecretPolicy = R"({"version": 1,
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["secret"]}],
  "targets": [{"name": "t_secret", "severity": 3, "channels": ["PRINT"], "condition": "r_secret"}]})";

std::string CourierLibrary() {
  return std::string(std::getenv("CG_TREE")) + "/dlp/x86/ReportCourier.so";
}

reportcourier::CIncidentSpool Spool() {
  return reportcourier::CIncidentSpool(Root().Sub("var/spool/incidents"));
}

// The entries spooled since `before` entries were there.
std::vector<reportcourier::SpoolEntry> NewEntries(size_t before) {
  auto spool = Spool();
  std::vector<reportcourier::SpoolEntry> entries;
  std::vector<std::string> ids = spool.List();
  for (size_t i = before; i < ids.size(); ++i) {
    cg::Result<reportcourier::SpoolEntry> entry = spool.Read(ids[i]);
    EXPECT_TRUE(entry.ok()) << entry.status().message();
    if (entry.ok()) entries.push_back(*entry);
  }
  return entries;
}

std::list<_DlpActionItem> Block() {
  _DlpActionItem item;
  item.iChosen = 1;
  item.iActionType = kActionBlock;
  return {item};
}

NameMap Names() { return NameMap{{"r_secret", _NameMapping{"content", "Secrets"}}}; }

class ReportModes : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishSettings(10, {});
    ASSERT_TRUE(ReportUploader::Instance().Init(CourierLibrary()));
  }
  void TearDown() override { ReportUploader::Instance().Release(); }
};

TEST_F(ReportModes, EachModeTakesItsRoad) {
  Scan scan(kSecretPolicy);
  scan.Text("a secret note").Run();
  struct Case {
    int mode;
    bool reportOnly;
    const char* source;  // "" : nothing is sent
    const char* line;    // the log line of the road, "" : none
  };
  const std::vector<Case> cases = {
      {0, false, "courier", "35 [dlp][channelguard][base] report log file."},
      {0, true, "courier", "35 [dlp][channelguard][base] report log file."},
      {1, false, "framework", "30 [dlp][channelguard][base] report log success."},
      {2, false, "courier", ""},
      {2, true, "courier", ""},
      {3, false, "courier", "35 [dlp][channelguard][base] report log file."},
      {4, false, "", ""},
      {7, true, "", ""},
      {-1, false, "", ""},
  };
  for (const Case& c : cases) {
    const std::string name =
        "mode " + std::to_string(c.mode) + (c.reportOnly ? " with type 4" : "");
    const size_t before = Spool().List().size();
    LogLines lines;
    std::list<std::string> files;
    ReportIncident(c.reportOnly, scan.Output(), {{"process_name", "lpr"}}, Block(), Names(), &files,
                   false, "ignored", -1, c.mode);
    std::vector<reportcourier::SpoolEntry> entries = NewEntries(before);
    if (*c.source == '\0') {
      EXPECT_TRUE(entries.empty()) << name;
      EXPECT_FALSE(lines.HasPrefix("35 CEdlpLog::PackageLog Log Json"))
          << name << ": nothing packaged";
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].source, c.source) << name;
    EXPECT_EQ(entries[0].logType, "data_leakage_prevent") << name;
    rapidjson::Document log;
    log.Parse(entries[0].logText.c_str());
    ASSERT_TRUE(log.IsObject()) << name;
    EXPECT_NE(entries[0].logText.find("\"matchrule_name\""), std::string::npos) << name;
    // Every report packages its log with an empty permit reason.
    EXPECT_EQ(entries[0].logText.find("ignored"), std::string::npos) << name;
    if (*c.line != '\0') {
      EXPECT_TRUE(lines.Has(c.line)) << name;
    }
    EXPECT_FALSE(lines.HasPrefix("35 [dlp][channelguard][base] report log failed")) << name;
  }
}

TEST_F(ReportModes, AFrameworkThatRefusesTheReportIsLoggedWithItsCodeAndMessage) {
  Scan scan(kSecretPolicy);
  scan.Text("secret").Run();
  namespace fs = std::filesystem;
  // A plain file where the spool folder belongs: the framework cannot keep the report.
  fs::remove_all(Root().Sub("var/spool/incidents"));
  Root().Write("var/spool/incidents", "in the way");
  LogLines lines;
  ReportIncident(false, scan.Output(), {}, Block(), Names(), nullptr, false, "", -1,
                 kReportFramework);
  EXPECT_TRUE(lines.HasPrefix("35 [dlp][channelguard][base] report log failed, code=" +
                              std::to_string(int32_t(0x80004005u)) +
                              ", msg=cannot keep the report: "));
  EXPECT_FALSE(lines.HasPrefix("30 [dlp][channelguard][base] report log success."));
  fs::remove(Root().Sub("var/spool/incidents"));
}

TEST_F(ReportModes, AttachedDocumentsInTheTemporaryFolderTakeTheCallersFlag) {
  const std::string temporary =
      Root().Write(platform::JoinPath(platform::CommonAppDataFolder(), "dlptemp/st1/mail.txt")
                       .substr(Root().path().size() + 1),
                   "a secret attachment");
  const std::string user = Root().Write("docs/user.txt", "another secret file");
  ASSERT_EQ(temporary.rfind(TemporaryFileFolder(), 0), 0u) << temporary;
  Scan scan(kSecretPolicy);
  scan.File(temporary, 19).File(user, 19).Run();
  for (bool flag : {true, false}) {
    const size_t before = Spool().List().size();
    std::list<std::string> files;
    ReportIncident(true, scan.Output(), {}, Block(), Names(), &files, flag, "", -1,
                   kReportCourierWithFiles);
    EXPECT_EQ(files, (std::list<std::string>{temporary, user}));
    std::vector<reportcourier::SpoolEntry> entries = NewEntries(before);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].documents.size(), 2u);
    EXPECT_EQ(entries[0].documents[0].path, temporary);
    EXPECT_EQ(entries[0].documents[1].path, user);
    EXPECT_EQ(entries[0].documents[0].size, 19u);
    // Only a temporary file with the flag set is copied; the user's file never is.
    EXPECT_EQ(entries[0].documents[0].copy.empty(), !flag);
    EXPECT_TRUE(entries[0].documents[1].copy.empty());
    if (flag) {
      EXPECT_EQ(ReadFile(Root().Sub("var/spool/incidents/" + entries[0].documents[0].copy)),
                "a secret attachment");
    }
  }
}

TEST_F(ReportModes, BigFilesReleasedUnscannedAreReported) {
  const std::string big = Root().Write("docs/huge.bin", "0123456789");
  const size_t before = Spool().List().size();
  ReportBigFileRelease({{"process_name", "lpr"}}, {_LogFileEntry{big, nullptr, 0}});
  std::vector<reportcourier::SpoolEntry> entries = NewEntries(before);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "courier");
  EXPECT_NE(
      entries[0].logText.find(
          "\"single_string\": \"\xE5\xA4\xA7\xE6\x96\x87\xE4\xBB\xB6\xE8\x87\xAA\xE5\x8A\xA8\xE6\x94\xBE\xE8\xA1\x8C\""),
      std::string::npos);
  EXPECT_NE(entries[0].logText.find(big), std::string::npos);
}

TEST(ReportUploaderAlone, WithoutACourierNothingIsAccepted) {
  ReportUploader& uploader = ReportUploader::Instance();
  uploader.Release();
  EXPECT_FALSE(uploader.Upload("{}", "data_leakage_prevent"));
  std::list<std::string> files;
  EXPECT_FALSE(uploader.UploadWithFiles("{}", &files, "data_leakage_prevent", true));
  EXPECT_FALSE(uploader.Init(""));
  EXPECT_FALSE(uploader.Init(Root().Sub("no/such/ReportCourier.so")));
  ASSERT_TRUE(uploader.Init(CourierLibrary()));
  EXPECT_FALSE(uploader.Upload("", "data_leakage_prevent"));  // an empty log is never sent
  EXPECT_TRUE(uploader.Upload("{\"fields\":[]}", "data_leakage_prevent"));
  uploader.Release();
}

TEST(PopupMessages, NoticesArePostedOnAThreadOfTheirOwnUnlessPopupsAreUnwanted) {
  LogLines lines;
  WriteAgentConf("[base]\npopup_enabled = 0\n");
  EXPECT_FALSE(PostPopupMessage(nullptr, "Not now", 0));
  EXPECT_TRUE(lines.Has("30 [dlp][channelguard][base] halden does not recommend pop-up windows."));

  WriteAgentConf(kMasterValues);
  const std::string notice = "Confidential documents may not be printed.";
  EXPECT_TRUE(PostPopupMessage("first", notice.c_str(), 3));
  bool posted = false;
  for (int i = 0; i < 500 && !posted; ++i) {
    posted = lines.Has("35 [dlp][channelguard][base] post popwindow msg success.");
    if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(posted);
  EXPECT_NE(ReadFile(Root().Sub("var/log/notices.log")).find("notice: " + notice),
            std::string::npos);
}

// Waits up to ten seconds for `done`.
template <typename Done>
bool WaitUntil(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A desktop's notifier that shows a notice with "slow" in it until the test lets it go: every
// other notice must be shown meanwhile, and the module's detach waits for the slow one.
TEST(PopupMessages, ANoticeNeverWaitsBehindOneTheDesktopStillShows) {
  LogLines lines;
  WriteAgentConf(kMasterValues);
  const std::string folder = Root().Sub("notifier");
  std::filesystem::create_directories(folder);
  Root().Write("notifier/notify-send",
               "#!/bin/sh\n"
               "for last; do :; done\n"
               "case \"$last\" in\n"
               "  *slow*) touch '" + folder + "/slow.started'; i=0\n"
               "    while [ ! -e '" + folder + "/slow.release' ] && [ $i -lt 400 ]; do\n"
               "      sleep 0.01; i=$((i+1)); done ;;\n"
               "esac\n"
               "echo \"$last\" >> '" + folder + "/shown'\n");
  std::filesystem::permissions(folder + "/notify-send", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (folder + ":" + path).c_str(), 1);
  setenv("DISPLAY", ":cg-test", 1);
  auto shown = [&] { return ReadFile(folder + "/shown"); };
  auto shownOnce = [&](const std::string& text) {
    const std::string all = shown();
    const size_t at = all.find(text + "\n");
    return at != std::string::npos && all.find(text + "\n", at + 1) == std::string::npos;
  };

  ASSERT_TRUE(PostPopupMessage(nullptr, "slow notice", 0));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/slow.started"); }));
  constexpr int kQuick = 8;
  for (int i = 0; i < kQuick; ++i) {
    EXPECT_TRUE(PostPopupMessage(nullptr, ("quick notice " + std::to_string(i)).c_str(), 0));
  }
  EXPECT_TRUE(WaitUntil([&] {
    for (int i = 0; i < kQuick; ++i) {
      if (!shownOnce("quick notice " + std::to_string(i))) return false;
    }
    return true;
  })) << shown();
  EXPECT_EQ(shown().find("slow notice"), std::string::npos);

  // The detach waits for the notice still showing, and its line is written before it returns.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Root().Write("notifier/slow.release", "");
  });
  StopPostingNotices();
  EXPECT_TRUE(shownOnce("slow notice")) << shown();
  EXPECT_EQ(lines.Count("35 [dlp][channelguard][base] post popwindow msg success."),
            size_t(kQuick + 1));
  release.join();

  // A notice after the detach still goes.
  EXPECT_TRUE(PostPopupMessage(nullptr, "after the detach", 0));
  EXPECT_TRUE(WaitUntil([&] { return shownOnce("after the detach"); })) << shown();
  setenv("PATH", path.c_str(), 1);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace cg::testing

// The Outlook mail channel through the installed host: cgctl mail over the real socket, the switch
// and settings sections and grants written by dlpagent, scripted popup answers, the incident spool,
// and what a mail leaves in dlptemp and the hook's OutlookDebug folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "secret" blocks; "please confirm" asks the user; a recipient at rival.example blocks.
const char* kPolicy = R"({
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_confirm", "type": "keyword", "keywords": ["please confirm"]},
    {"name": "r_rival", "type": "regex", "patterns": ["@rival\\.example\\b"], "fields": ["recipients"]},
    {"name": "r_figures", "type": "keyword", "keywords": ["quarterly figures"]}
  ],
  "targets": [
    {"name": "t_secret", "severity": 3, "channels": ["OUTLOOK"], "condition": "r_secret | r_rival"},
    {"name": "t_confirm", "severity": 2, "channels": ["OUTLOOK"], "condition": "r_confirm"},
    {"name": "t_figures", "severity": 1, "channels": ["OUTLOOK"], "condition": "r_figures"}
  ]
})";
const char* kNames = R"([
  {"key": "r_secret", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_rival", "value": {"name": "Secrets", "type": "content"}},
  {"key": "r_confirm", "value": {"name": "Confirm", "type": "content"}},
  {"key": "r_figures", "value": {"name": "Figures", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets by mail"}]},
  {"strrulename": "Confirm", "actionlist": [{"iaciontype": 6, "strcontext": "confirm"}]},
  {"strrulename": "Figures", "actionlist": [{"iaciontype": 1, "strcontext": ""}, {"iaciontype": 4, "strcontext": ""}]}
])";
constexpr const char* kLoaded = "dlphostdata loaded channelguardmod.";
constexpr const char* kRouted = "[dlp][channelguard] DLPHostDataAccess command id: outlook.";
constexpr const char* kOutlookLine = "[dlp][channelguard][outlook]";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class MailEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app)
        << "\n[base]\nuser_infos_staff_id = 1001\n";
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog(kLoaded)) << host_->Stderr();
    const std::string envelope =
        tree_.dir().Write("envelope.json", Envelope(kPolicy, kNames, kActions));
    // The RPC server starts right after the attach line: retry while it is not reachable.
    for (int i = 0; i < 100 && Tool("cgctl", {"policy", envelope}).rfind("loaded ", 0) != 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();

    // Until the dispatcher routes command 8 to the Outlook controller, there is nothing to test.
    SetSwitch(2);
    Mail("probe", {});
    ASSERT_TRUE(host_->WaitForLog(kRouted)) << tree_.Log();
    if (tree_.Log().find(kOutlookLine) == std::string::npos) {
      GTEST_SKIP() << "the host does not route command 8 to an Outlook controller yet";
    }
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
    }
  }

  std::string Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunTool(tree_, tool, args);
  }

  void SetSwitch(int value) {
    ASSERT_EQ(Tool("dlpagent", {"section", "switch", "23", std::to_string(value)}), "");
  }

  std::string TempFolder() const { return tree_.Path("var/appdata/common/dlptemp"); }
  std::string DebugFolder() const { return TempFolder() + "/OutlookDebug"; }

  // Writes the mail's files into OutlookDebug, as the hook does, and sends it with cgctl mail.
  // Answers cgctl's reply ("pass", "block", ...).
  std::string Mail(const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& attachments,
                   const std::string& to = "bob@partner.example") {
    const std::string folder = DebugFolder() + "/mail" + std::to_string(serial_++);
    fs::create_directories(folder);
    std::vector<std::string> args = {"mail",      "--from", "alice@corp.example", "--to", to,
                                     "--subject", "weekly"};
    if (!body.empty()) {
      std::ofstream(folder + "/body.txt", std::ios::binary) << body;
      args.insert(args.end(), {"--body-file", folder + "/body.txt"});
    }
    for (size_t i = 0; i < attachments.size(); ++i) {
      const std::string path = folder + "/att" + std::to_string(i);
      std::ofstream(path, std::ios::binary) << attachments[i].second;
      args.insert(args.end(), {"--attach", attachments[i].first + "=" + path});
    }
    return Tool("cgctl", args);
  }

  // Nothing of the mails is left: no per-file folder in dlptemp, no OutlookDebug. A background
  // job removes its files as its last step, so give the jobs a moment to end.
  void ExpectNothingLeft(const std::string& label) {
    std::error_code ec;
    Eventually([&] {
      std::error_code e;
      return fs::directory_iterator(TempFolder(), e) == fs::directory_iterator();
    });
    for (const auto& e : fs::directory_iterator(TempFolder(), ec)) {
      ADD_FAILURE() << label << ": left behind " << e.path();
    }
  }
  std::vector<std::string> Incidents() {
    std::vector<std::string> lines;
    std::istringstream in(Tool("dlpagent", {"incidents", "list"}));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  // The remaining uses of the one grant (-1 when there is none).
  int GrantUses() {
    std::istringstream in(Tool("dlpagent", {"grant", "list"}));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("id\t", 0) == 0) continue;  // the heading
      std::istringstream fields(line);
      std::string id, staff, remaining;
      if (std::getline(fields, id, '\t') && std::getline(fields, staff, '\t') &&
          std::getline(fields, remaining, '\t')) {
        return std::atoi(remaining.c_str());
      }
    }
    return -1;
  }
  bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
  int serial_ = 0;
};

TEST_F(MailEndToEnd, TheSwitchDecidesWhetherAndHowMailsAreScanned) {
  // A document package whose XML member holds the keyword.
  ArchiveFolder files;
  files.Member("word/document.xml",
               "<w:document><w:body><w:t>a secret figure</w:t></w:body></w:document>");
  files.Member("[Content_Types].xml", "<Types/>");
  const std::string docx =
      files.Archive("report.docx", {"word/document.xml", "[Content_Types].xml"}, {"-tzip"});
  ASSERT_FALSE(docx.empty());
  const std::string docxBytes = ReadFile(docx);

  SetSwitch(0);
  EXPECT_EQ(Mail("", {{"plan.txt", "the secret plan"}}), "pass");  // mail1 (mail0: the probe)
  EXPECT_FALSE(fs::exists(DebugFolder() + "/mail1"));  // not read, but the hook's copies go

  SetSwitch(2);
  EXPECT_EQ(Mail("", {{"plan.txt", "the secret plan"}}), "block");
  EXPECT_EQ(Mail("", {{"report.docx", docxBytes}}), "block");
  EXPECT_EQ(Mail("see you", {{"agenda.txt", "lunch at noon"}}), "pass");
  EXPECT_EQ(Mail("hello", {}, "carol@rival.example"), "block");
  EXPECT_EQ(Mail("write to carol@rival.example", {}), "pass");
  // Each mail took its own files away, scanned or not.
  EXPECT_FALSE(fs::exists(DebugFolder()));
  ExpectNothingLeft("synchronous");

  // In the background the sender gets "pass" at once; the incident follows.
  const size_t before = Incidents().size();
  SetSwitch(1);
  EXPECT_EQ(Mail("the secret plan", {{"plan.txt", "secret"}}), "pass");
  EXPECT_TRUE(Eventually([&] { return Incidents().size() == before + 1; })) << tree_.Log();
  EXPECT_TRUE(Eventually([&] { return !fs::exists(DebugFolder()); }));
  ExpectNothingLeft("background");
}

TEST_F(MailEndToEnd, AReportedAttachmentLeavesNoCopyBehind) {
  // An audit whose rule also reports the documents: the courier keeps its own copy of the
  // attachment with the incident, and the module's copy goes.
  const size_t before = Incidents().size();
  EXPECT_EQ(Mail("see attached", {{"figures.txt", "the quarterly figures"}}), "pass");
  EXPECT_TRUE(Eventually([&] { return Incidents().size() == before + 1; })) << tree_.Log();
  ExpectNothingLeft("report-only");
  bool copied = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tree_.Path("var/spool/incidents"), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".d") == 0) copied = true;
  }
  EXPECT_TRUE(copied) << "the courier kept no copy of the attachment";
}

TEST_F(MailEndToEnd, ABigAttachmentLetsTheMailPassUnscanned) {
  fs::remove_all(DebugFolder());
  ASSERT_EQ(Tool("dlpagent", {"section", "bigfile", "1000"}), "");
  EXPECT_EQ(Mail("the secret plan", {{"big.bin", std::string(1001, 'x')}, {"small.txt", "secret"}}),
            "pass");
  EXPECT_TRUE(host_->WaitForLog("[dlp][channelguard][outlook] it is a big file, pass."));
  ExpectNothingLeft("big");
  // The release report names the attachment and its size, not the hook's copy.
  std::string spool;
  EXPECT_TRUE(Eventually([&] {
    spool.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tree_.Path("var/spool/incidents"), ec)) {
      if (e.is_regular_file()) spool += ReadFile(e.path().string());
    }
    return spool.find("big.bin") != std::string::npos;
  })) << spool;
  EXPECT_NE(spool.find("1001"), std::string::npos) << spool;
  EXPECT_EQ(spool.find("/att0"), std::string::npos) << spool;
}

TEST_F(MailEndToEnd, AnEncryptedAttachmentWhosePasswordIsRefusedBlocksWithoutAnIncident) {
  fs::remove_all(DebugFolder());
  ArchiveFolder files;
  files.Member("figures.txt", "nothing to see\n");
  const std::string zip = files.Archive("figures.zip", {"figures.txt"}, {"-pe2e-Pass", "-tzip"});
  ASSERT_FALSE(zip.empty());
  ASSERT_EQ(Tool("dlpagent", {"section", "prompt", "on"}), "");
  ASSERT_EQ(Tool("dlpagent",
                 {"popup", "script", "--type", "3", "--answer", R"({"action":0,"password":""})"}),
            "queued for window type 3");
  const size_t before = Incidents().size();
  const size_t decided = Count(tree_.Log(), "[dlp][channelguard][outlook] scan end:");
  EXPECT_EQ(Mail("harmless", {{"figures.zip", ReadFile(zip)}}), "block");
  EXPECT_EQ(Incidents().size(), before);
  EXPECT_EQ(Count(tree_.Log(), "[dlp][channelguard][outlook] scan end:"), decided);  // no scan
  ExpectNothingLeft("encrypted");

  // The right password: the archive is scanned with it, and the harmless mail passes.
  ASSERT_EQ(Tool("dlpagent", {"popup", "script", "--type", "3", "--answer",
                              R"({"action":1,"password":"e2e-Pass"})"}),
            "queued for window type 3");
  EXPECT_EQ(Mail("harmless", {{"figures.zip", ReadFile(zip)}}), "pass");
  EXPECT_EQ(tree_.Log().find("e2e-Pass"), std::string::npos);
  ExpectNothingLeft("encrypted, right password");
}

TEST_F(MailEndToEnd, AReleasedAttachmentIsNotScannedAndLosesAUseOnlyWhenTheMailPasses) {
  fs::remove_all(DebugFolder());
  const std::string content = "the secret plan, released for this once";
  const std::string granted = tree_.dir().Write("granted.txt", content);
  const std::string added =
      Tool("dlpagent", {"grant", "add", "--staff", "1001", "--file", granted, "--count", "3"});
  ASSERT_NE(added.find("granted"), std::string::npos) << added;
  ASSERT_EQ(GrantUses(), 3);

  EXPECT_EQ(Mail("see attached", {{"plan.txt", content}}), "pass");
  EXPECT_EQ(GrantUses(), 2);
  EXPECT_EQ(Mail("and a secret body", {{"plan.txt", content}}), "block");
  EXPECT_EQ(GrantUses(), 2);  // blocked: the use stays
  ExpectNothingLeft("released");
}

TEST_F(MailEndToEnd, AnAttachmentOfACleanMailIsNotScannedAgainInTheNextMail) {
  fs::remove_all(DebugFolder());
  const std::string fromCache = "was found clean under this policy before, not scanned again.";
  const std::string menu = "the lunch menu for friday";
  auto known = [&] { return Count(tree_.Log(), fromCache); };

  EXPECT_EQ(Mail("first mail", {{"menu.txt", menu}}), "pass");
  EXPECT_EQ(known(), 0u);
  // A reply with the same attachment: the body is scanned, the attachment is not.
  EXPECT_EQ(Mail("a reply", {{"menu.txt", menu}}), "pass");
  EXPECT_EQ(known(), 1u);
  EXPECT_EQ(Mail("a secret reply", {{"menu.txt", menu}}), "block");
  EXPECT_EQ(known(), 2u);
  // The blocked mail kept nothing: its new attachment is scanned in the next mail.
  EXPECT_EQ(Mail("secret again", {{"notes.txt", "notes of the meeting"}}), "block");
  EXPECT_EQ(Mail("notes", {{"notes.txt", "notes of the meeting"}}), "pass");
  EXPECT_EQ(known(), 2u);

  struct Miss {
    const char* name;
    std::string attachmentName, content;
  } misses[] = {
      {"one byte more", "menu.txt", menu + "!"},
      {"another name", "menu-copy.txt", menu},
      {"an attachment that hit", "plan.txt", "the secret plan"},
  };
  for (const Miss& miss : misses) {
    SCOPED_TRACE(miss.name);
    const std::string expected =
        miss.content.find("secret") != std::string::npos ? "block" : "pass";
    EXPECT_EQ(Mail("hello", {{miss.attachmentName, miss.content}}), expected);
    if (expected == "block")
      EXPECT_EQ(Mail("hello", {{miss.attachmentName, miss.content}}), "block");
    EXPECT_EQ(known(), 2u) << tree_.Log();
  }

  // A policy load forgets every attachment.
  const std::string envelope =
      tree_.dir().Write("envelope-again.json", Envelope(kPolicy, kNames, kActions));
  ASSERT_EQ(Tool("cgctl", {"policy", envelope}).rfind("loaded ", 0), 0u);
  EXPECT_EQ(Mail("after the load", {{"menu.txt", menu}}), "pass");
  EXPECT_EQ(known(), 2u);
  EXPECT_EQ(Mail("and once more", {{"menu.txt", menu}}), "pass");
  EXPECT_EQ(known(), 3u);
  ExpectNothingLeft("known attachments");
}

TEST_F(MailEndToEnd, ConcurrentBackgroundMailsKeepTheirOwnFileNames) {
  fs::remove_all(DebugFolder());
  SetSwitch(1);
  // Each mail asks for a confirmation that names its attachment; nobody answers (no desktop).
  std::vector<std::thread> senders;
  const char* names[] = {"alpha.txt", "beta.txt", "gamma.txt", "delta.txt"};
  std::vector<std::string> replies(4);
  std::vector<std::pair<std::string, std::string>> mails[4];
  for (int i = 0; i < 4; ++i) mails[i] = {{names[i], "please confirm the figures"}};
  // All four go out at once, each as the hook sends it: its files first, then the command.
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] { replies[i] = Mail("", mails[i]); });
  }
  for (auto& t : senders) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[i], "pass") << names[i];

  const std::string windowLog = tree_.Path("var/log/NoticeWinUi.log");
  ASSERT_TRUE(Eventually([&] { return Count(ReadFile(windowLog), "window type 2") >= 4; }))
      << ReadFile(windowLog);
  // Every window names exactly one mail's attachment: the names never mix.
  std::istringstream in(ReadFile(windowLog));
  for (std::string line; std::getline(in, line);) {
    if (line.find("window type 2") == std::string::npos) continue;
    int named = 0;
    for (const char* name : names) named += line.find(std::string("/") + name) != std::string::npos;
    EXPECT_EQ(named, 1) << line;
  }
  EXPECT_TRUE(Eventually([&] { return !fs::exists(DebugFolder()); }));
  ExpectNothingLeft("concurrent");
}

}  // namespace
}  // namespace cg::testing

// Guarded print queues of a real, private cupsd: jobs submitted with lp go through the guard's
// backend, which asks the installed host about the documents CUPS keeps for the job before
// anything reaches the queue's file device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/DocumentCorpus.h"
#include "tests/guards/cups/PrivateCupsd.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kHeld = 4;
constexpr int kCanceled = 7;
constexpr int kAborted = 8;
constexpr int kCompleted = 9;
const std::vector<int> kEnded{kHeld, kCanceled, kAborted, kCompleted};

// The demo policy blocks PROJECT-ORCHID on every channel with this notice.
// The notice as the user sees it: the demo policy's block text and the hint of what was found.
constexpr const char* kNoticeWithHint =
    "PROJECT-ORCHID material may not leave this computer. Found: keyword PROJECT-ORCHID (rule Project Orchid)";

class PrintGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = CupsdUnavailable(); !why.empty()) GTEST_SKIP() << why;
    StartHost();
    cupsd_ = std::make_unique<PrivateCupsd>();
    ASSERT_TRUE(cupsd_->Ready()) << cupsd_->ErrorLog();
    // dlpagent (run by RunTool) reaches this scheduler and reads its printers.conf.
    setenv("CUPS_SERVER", cupsd_->socket().c_str(), 1);
    setenv("CUPS_SERVERROOT", cupsd_->ServerRoot().c_str(), 1);
    const std::string installed =
        Dlpagent({"print", "install", "--backend-dir", cupsd_->BackendDir()});
    ASSERT_NE(installed.find("-> " + tree_.Path("lib/cups/backend/channelguard")),
              std::string::npos)
        << installed;
  }
  void TearDown() override {
    if (host_ != nullptr) EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
  }

  void StartHost() {
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    for (int i = 0;
         i < 100 && RunTool(tree_, "cgctl", {"policy", DemoPolicyPath()}).rfind("loaded ", 0) != 0;
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();
  }

  std::string Dlpagent(const std::vector<std::string>& args) {
    return RunTool(tree_, "dlpagent", args);
  }

  void AddQueue(const std::string& queue, const std::string& uri) {
    const ToolRun run = cupsd_->Client("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", uri});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }
  // The device URI that CUPS shows every account.
  std::string ShownUri(const std::string& queue) {
    const ToolRun run = cupsd_->Client("/usr/bin/lpstat", {"-v", queue});
    const std::string marker = "device for " + queue + ": ";
    const size_t at = run.out.find(marker);
    return at == std::string::npos
               ? ""
               : run.out.substr(at + marker.size(), run.out.find('\n', at) - at - marker.size());
  }

  // Whether CUPS has saved a queue with device `uri` in its printers.conf (moments after a change).
  bool Saved(const std::string& uri) {
    for (int i = 0; i < 250; ++i) {
      if (ReadFile(cupsd_->ServerRoot() + "/printers.conf").find("DeviceURI " + uri + "\n") !=
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A queue over a file device of its own, guarded; answers the device file's path.
  std::string GuardedQueue(const std::string& queue) {
    const std::string device = files_.Sub(queue + ".prn");
    AddQueue(queue, "file://" + device);
    const std::string guarded = Dlpagent({"print", "guard", queue});
    EXPECT_EQ(guarded, queue + " guarded: file://" + device);
    return device;
  }

  // The incident spool's records, one text each.
  std::vector<std::string> Incidents() {
    std::vector<std::string> records;
    std::istringstream list(RunTool(tree_, "dlpagent", {"incidents", "list"}));
    for (std::string line; std::getline(list, line);) {
      if (!line.empty())
        records.push_back(
            RunTool(tree_, "dlpagent", {"incidents", "show", line.substr(0, line.find(' '))}));
    }
    return records;
  }
  bool IncidentNames(const std::string& title, const std::string& queue) {
    for (const auto& r : Incidents()) {
      if (r.find(title) != std::string::npos && r.find(queue) != std::string::npos) return true;
    }
    return false;
  }

  AgentTreeCopy tree_;
  TempDir files_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(PrintGuard, JobsAreDecidedOnTheirDocumentsBeforeTheDeviceIsWritten) {
  const std::string text =
      files_.Write("memo.txt", "Quarterly memo.\nPROJECT-ORCHID launch plan.\n");
  const std::string cleanText = files_.Write("agenda.txt", "Agenda for Monday.\n");
  const std::string pdf =
      files_.Write("plan.pdf", doccorpus::Pdf({{"Roadmap", "PROJECT-ORCHID budget"}}));
  const std::string cleanPdf =
      files_.Write("menu.pdf", doccorpus::Pdf({{"Lunch menu"}, {"Soup of the day"}}));
  struct Case {
    const char* name;
    std::vector<std::string> documents;
    bool blocked;
  } cases[] = {
      {"text with the keyword", {text}, true},
      {"pdf with the keyword", {pdf}, true},
      {"text without the keyword", {cleanText}, false},
      {"pdf without the keyword", {cleanPdf}, false},
      {"two documents, the second blocked", {cleanText, text}, true},
      {"two documents, both clean", {cleanText, cleanPdf}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string queue = "guarded" + std::to_string(n++);
    const std::string device = GuardedQueue(queue);
    const std::string title = std::string("job: ") + c.name;
    std::this_thread::sleep_for(1100ms);  // past the print channel's notice gap
    const int id = cupsd_->Print(queue, title, c.documents);
    ASSERT_GT(id, 0);
    const CupsJobState job = cupsd_->WaitForJob(id, kEnded);
    if (c.blocked) {
      EXPECT_EQ(job.state, kCanceled) << job.message << "\n" << cupsd_->ErrorLog();
      EXPECT_EQ(job.message, kNoticeWithHint);
      EXPECT_FALSE(std::filesystem::exists(device));
      EXPECT_TRUE(IncidentNames(title, queue));
    } else {
      EXPECT_EQ(job.state, kCompleted) << job.message << "\n" << cupsd_->ErrorLog();
      std::string expected;
      for (const auto& d : c.documents) expected += ReadFile(d);
      EXPECT_EQ(ReadFile(device), expected);
      EXPECT_FALSE(IncidentNames(title, queue));
    }
  }
}

TEST_F(PrintGuard, JobsWaitWhileTheHostIsDownAndPrintOnceReleased) {
  const std::string device = GuardedQueue("held");
  const std::string doc = files_.Write("agenda.txt", "Agenda for Monday.\n");
  EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
  host_.reset();

  const int id = cupsd_->Print("held", "agenda", {doc});
  ASSERT_GT(id, 0);
  CupsJobState job = cupsd_->WaitForJob(id, kEnded);
  EXPECT_EQ(job.state, kHeld) << job.message;
  EXPECT_NE(job.message.find("held until it is released"), std::string::npos) << job.message;
  EXPECT_FALSE(std::filesystem::exists(device));

  StartHost();
  const ToolRun release =
      cupsd_->Client("/usr/bin/lp", {"-i", "held-" + std::to_string(id), "-H", "resume"});
  ASSERT_EQ(release.status, 0) << release.out << release.err;
  job = cupsd_->WaitForJob(id, {kCanceled, kAborted, kCompleted});
  EXPECT_EQ(job.state, kCompleted) << job.message << "\n" << cupsd_->ErrorLog();
  EXPECT_EQ(ReadFile(device), ReadFile(doc));
}

TEST_F(PrintGuard, TheUnreachableSettingDecidesJobsWhileTheHostIsDown) {
  const std::string doc = files_.Write("agenda.txt", "Agenda for Monday.\n");
  EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
  host_.reset();
  struct Case {
    const char* setting;
    int state;
    const char* message;
    bool printed;
  } cases[] = {
      {"cancel", kCanceled, "the job is cancelled", false},
      {"pass", kCompleted, "it prints unchecked", true},
      {"sometimes", kHeld, "the job is held until it is released", false},
  };
  const std::string conf = ReadFile(tree_.Path("conf/agent.conf"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    tree_.dir().Write("conf/agent.conf", conf + "\n[print]\nunreachable = " + c.setting + "\n");
    const std::string queue = std::string("unreachable") + c.setting;
    const std::string device = GuardedQueue(queue);
    const int id = cupsd_->Print(queue, "agenda", {doc});
    ASSERT_GT(id, 0);
    const CupsJobState job = cupsd_->WaitForJob(id, kEnded);
    EXPECT_EQ(job.state, c.state) << job.message;
    EXPECT_NE(job.message.find(c.message), std::string::npos) << job.message;
    EXPECT_EQ(ReadFile(device), c.printed ? ReadFile(doc) : "");
  }
}

// CUPS keeps a job's documents in its request root; where it keeps none (a remote scheduler's job,
// a request root the backend cannot read) the backend decides on the data it is handed itself.
TEST_F(PrintGuard, AJobWithoutKeptDocumentsIsDecidedOnItsDataStream) {
  TempDir serverRoot, emptyRequestRoot;
  serverRoot.Write("cups-files.conf", "FileDevice Yes\n");
  struct Case {
    const char* name;
    std::string data;
    int status;  // CUPS_BACKEND_OK 0, CUPS_BACKEND_CANCEL 5
  } cases[] = {
      {"clean stream", "Agenda for Monday.\n", 0},
      {"blocked stream", "Notes on PROJECT-ORCHID.\n", 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::this_thread::sleep_for(1100ms);  // past the print channel's notice gap
    const std::string device = files_.Sub("stream" + std::to_string(n) + ".prn");
    const std::string input = files_.Write("stream" + std::to_string(n++) + ".in", c.data);
    // The backend as CUPS starts it: job arguments, the device in the environment, data on stdin.
    const ToolRun run =
        RunToolBinary(tree_.Path("lib/cups/backend/channelguard"),
                      {"77", "alice", "stream job", "1", "job-originating-host-name=ws7"},
                      {"DEVICE_URI=channelguard:file://" + device, "PRINTER=streamq",
                       "CUPS_REQUESTROOT=" + emptyRequestRoot.path(),
                       "CUPS_SERVERROOT=" + serverRoot.path(), "TMPDIR=" + files_.path()},
                      serverRoot, input);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(device), c.data);
    } else {
      EXPECT_FALSE(std::filesystem::exists(device));
      EXPECT_NE(run.err.find(std::string("ERROR: ") + kNoticeWithHint), std::string::npos)
          << run.err;
      EXPECT_TRUE(IncidentNames("stream job", "streamq"));
    }
  }
  for (const auto& entry :
       std::filesystem::directory_iterator(files_.path())) {  // the copies are gone
    EXPECT_EQ(entry.path().filename().string().rfind("channelguard-job-", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(PrintGuard, UnguardGivesTheQueueItsDeviceBackExactly) {
  const std::string device = files_.Sub("office.prn");
  const std::string withPassword = "ipp://clerk:Pa55word@printer.example/ipp/print";
  struct Case {
    const char* queue;
    std::string uri;
  } cases[] = {
      {"office", "file://" + device},
      {"withquery", "ipps://printer.example:8631/ipp/print?waitjob=false"},
      {"withcredentials", withPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    AddQueue(c.queue, c.uri);
    ASSERT_TRUE(Saved(c.uri)) << ReadFile(cupsd_->ServerRoot() + "/printers.conf");
    EXPECT_EQ(Dlpagent({"print", "guard", c.queue}).rfind(std::string(c.queue) + " guarded: ", 0),
              0u);
    EXPECT_EQ(ShownUri(c.queue).rfind("channelguard:", 0), 0u) << ShownUri(c.queue);
    EXPECT_EQ(ShownUri(c.queue).find("Pa55word"), std::string::npos) << ShownUri(c.queue);
    EXPECT_EQ(std::filesystem::exists(tree_.Path("var/print-guard/") + c.queue),
              c.uri == withPassword);
    EXPECT_NE(Dlpagent({"print", "guard", c.queue}).find("is guarded already"), std::string::npos);
    EXPECT_NE(Dlpagent({"print", "list"}).find(std::string(c.queue) + " guarded "),
              std::string::npos);

    EXPECT_EQ(
        Dlpagent({"print", "unguard", c.queue}).rfind(std::string(c.queue) + " unguarded: ", 0),
        0u);
    EXPECT_TRUE(Saved(c.uri)) << ReadFile(cupsd_->ServerRoot() + "/printers.conf");
    EXPECT_NE(Dlpagent({"print", "unguard", c.queue}).find("is not guarded"), std::string::npos);
    EXPECT_NE(Dlpagent({"print", "list"}).find(std::string(c.queue) + " unguarded "),
              std::string::npos);
  }
  EXPECT_EQ(std::filesystem::exists(tree_.Path("var/print-guard/withcredentials")), false);
}

}  // namespace
}  // namespace cg::testing

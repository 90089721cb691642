// NoticeWinUi.so: the popup windows behind PopWinNormal. Answers come from the scripted queue
// first, then from a desktop dialog (a zenity stand-in on PATH here), else as a timed-out window;
// the sink hears exactly one answer before the call returns, and no password reaches a log.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScriptedAnswers.h"
#include "tests/agent/DlpagentShell.h"
#include "tests/agent/PopWinTestSupport.h"
#include "noticewin/PopWinNormal.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {
namespace {

// One tree serves every test in this file, so the queue, the configuration and the log written by
// one test are still there for the next one in the same process.
TempDir& Root() {
  static TempDir root;
  return root;
}

// The static loads the library once, on the first call, for this file's tree. Later calls return
// the same function pointer.
NoticeWin::PFuncPopWinNormal PopWinNormal() {
  static NoticeWin::PFuncPopWinNormal show = LoadPopWinNormal(Root().path());
  return show;
}

using Sink = RecordingSink;

// The sink is read as soon as the call returns, with no waiting, so an answer delivered late fails
// here. A count of exactly one catches both a missing answer and a doubled one.
std::string Ask(int type, const std::string& description) {
  Sink sink;
  EXPECT_EQ(PopWinNormal()(type, description.c_str(), &sink), 0);
  EXPECT_EQ(sink.calls, 1);
  return sink.text;
}

noticewinui::CScriptedAnswers Script() {
  return noticewinui::CScriptedAnswers(Root().Sub("var/popup"));
}

// Clearing both variables hides X11 and Wayland sessions, so a window without a scripted answer
// has to time out. The change is process-wide and outlives the calling test.
void NoDesktop() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

const char* kConfirm = "{\n    \"file_name\": \"plan.docx\",\n    \"file_severity\": \"high\"\n}";

TEST(NoticeWinUi, ScriptedAnswersAreTakenInOrderForTheirWindowType) {
  NoDesktop();
  // The type 3 answer is queued between two type 2 answers. The second type 2 window must step
  // over it, and the third must time out although a type 3 answer is still waiting.
  auto script = Script();
  ASSERT_TRUE(script.Append(2, "{\"res\":\"1\",\"reason\":\"approved\"}").ok());
  ASSERT_TRUE(script.Append(3, "{\"action\":1,\"password\":\"s3cret-pw\"}").ok());
  ASSERT_TRUE(script.Append(2, "{\"res\":\"0\"}").ok());
  EXPECT_EQ(Ask(2, kConfirm), "{\"res\":\"1\",\"reason\":\"approved\"}");
  EXPECT_EQ(Ask(2, kConfirm), "{\"res\":\"0\"}");
  // Without a script and without a desktop: the windows time out.
  EXPECT_EQ(Ask(2, kConfirm), "{\"res\":\"2\",\"reason\":\"\"}");
  EXPECT_EQ(Ask(3, "archive.zip"), "{\"action\":1,\"password\":\"s3cret-pw\"}");
  EXPECT_EQ(Ask(3, "archive.zip"), "{\"action\":0,\"password\":\"\"}");
  EXPECT_TRUE(script.List().empty());

  const std::string log = ReadFile(Root().Sub("var/log/NoticeWinUi.log"));
  EXPECT_NE(log.find("window type 2 for \"plan.docx\": answered by the scripted answers, res=1"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("window type 3 for \"archive.zip\": answered by the scripted answers, action=1"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("answered by no interactive user, res=2"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << "a password reached the log";

  Sink sink;
  // With no sink there is nowhere to deliver an answer, so the call itself has to report failure.
  EXPECT_EQ(PopWinNormal()(2, kConfirm, nullptr), -1);
  EXPECT_EQ(PopWinNormal()(2, nullptr, &sink), 0);  // no description: still one answer
  EXPECT_EQ(sink.calls, 1);
}

TEST(NoticeWinUi, TheQueueRefusesBadAnswersAndKeepsLinesItCannotUse) {
  auto script = Script();
  EXPECT_FALSE(script.Append(2, "not json").ok());
  EXPECT_FALSE(script.Append(2, "[1,2]").ok());
  // Leading spaces are legal in JSON, so this text would parse as an empty object; its length of
  // 70002 bytes is what has to get it refused.
  EXPECT_FALSE(script.Append(2, std::string(70000, ' ') + "{}").ok());
  // Written straight to the file because Append refuses text like the first line. The window must
  // skip that line, take the second, and leave the first in place.
  Root().Write("var/popup/scripted.jsonl",
               "garbage line\n{\"window_type\":2,\"answer\":{\"res\":\"1\"}}\n");
  NoDesktop();
  EXPECT_EQ(Ask(2, kConfirm), "{\"res\":\"1\"}");
  EXPECT_EQ(ReadFile(Root().Sub("var/popup/scripted.jsonl")), "garbage line\n");
  // Queued answers may hold passwords, so the file must be owner-only after an answer was taken
  // out of it. The mask drops the file type bits from the mode before comparing.
  struct stat st {};
  ASSERT_EQ(stat(Root().Sub("var/popup/scripted.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NoticeWinUi, ConcurrentWindowsNeverShareAnAnswer) {
  NoDesktop();
  auto script = Script();
  constexpr int kAnswers = 40;
  // Each answer carries its own number as the reason, which makes a lost or repeated answer
  // recognisable.
  for (int i = 0; i < kAnswers; ++i) {
    ASSERT_TRUE(script.Append(2, "{\"res\":\"1\",\"reason\":\"" + std::to_string(i) + "\"}").ok());
  }
  std::mutex mutex;
  // A multiset keeps duplicates, so an answer handed to two windows shows up as a count of 2.
  std::multiset<std::string> answers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAnswers / 4; ++i) {
        // Ask runs outside the lock so that the four threads' windows really overlap; the mutex
        // guards just the shared container.
        std::string a = Ask(2, kConfirm);
        std::lock_guard<std::mutex> lock(mutex);
        answers.insert(a);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads ask 10 times each, which matches the 40 queued answers, so no window should be
  // left to time out.
  ASSERT_EQ(answers.size(), size_t(kAnswers));
  for (int i = 0; i < kAnswers; ++i) {
    EXPECT_EQ(answers.count("{\"res\":\"1\",\"reason\":\"" + std::to_string(i) + "\"}"), 1u) << i;
  }
}

// A zenity stand-in: writes its arguments, each in brackets, prints FAKE_ZENITY_OUT and exits with
// FAKE_ZENITY_EXIT.
class FakeZenity {
 public:
  // The folder goes in front of PATH, so a lookup by name finds this script before an installed
  // zenity. The script overwrites its args file on each run, so Arguments() shows the latest
  // dialog alone.
  FakeZenity() {
    m_folder = Root().Sub("fakebin");
    std::filesystem::create_directories(m_folder);
    m_args = m_folder + "/args";
    std::ofstream(m_folder + "/zenity")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << m_args << "'\n"
        << "printf '%s' \"$FAKE_ZENITY_OUT\"\nexit \"$FAKE_ZENITY_EXIT\"\n";
    // The temporary stream above is already closed here, so the script is complete on disk before
    // it becomes executable.
    chmod((m_folder + "/zenity").c_str(), 0755);
    m_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (m_folder + ":" + m_path).c_str(), 1);
    // The script opens no display; the variable just has to be set for a desktop to seem present.
    setenv("DISPLAY", ":99", 1);
  }
  ~FakeZenity() {
    setenv("PATH", m_path.c_str(), 1);
    unsetenv("DISPLAY");
  }
  // The exit code and output reach the script through the environment it inherits, so this must be
  // called before the window is opened.
  void Behave(int exitCode, const std::string& out) {
    setenv("FAKE_ZENITY_EXIT", std::to_string(exitCode).c_str(), 1);
    setenv("FAKE_ZENITY_OUT", out.c_str(), 1);
  }
  std::string Arguments() const { return ReadFile(m_args); }

 private:
  std::string m_folder, m_args, m_path;
};

TEST(NoticeWinUi, TheDesktopDialogAnswersWhenNothingIsScripted) {
  FakeZenity zenity;
  Root().Write("conf/agent.conf", "[popup]\ntimeout_seconds = 7\n");
  struct Case {
    const char* name;
    int type;
    int exitCode;
    const char* out;
    const char* answer;
  };
  // Exit 0 accepts, 1 refuses, and both 5 and 255 count as no answer. The dialog's final newline
  // is dropped, and a quote in the password comes back escaped as JSON needs.
  const std::vector<Case> cases = {
      {"send with a reason", 2, 0, "customer asked for it\n",
       "{\"res\":\"1\",\"reason\":\"customer asked for it\"}"},
      {"do not send", 2, 1, "", "{\"res\":\"0\",\"reason\":\"\"}"},
      {"dialog timed out", 2, 5, "", "{\"res\":\"2\",\"reason\":\"\"}"},
      {"dialog failed", 2, 255, "", "{\"res\":\"2\",\"reason\":\"\"}"},
      {"password given", 3, 0, "pa ss\"word\n", "{\"action\":1,\"password\":\"pa ss\\\"word\"}"},
      {"password refused", 3, 1, "", "{\"action\":0,\"password\":\"\"}"},
  };
  for (const Case& c : cases) {
    zenity.Behave(c.exitCode, c.out);
    EXPECT_EQ(Ask(c.type, c.type == 2 ? kConfirm : "a.zip"), c.answer) << c.name;
  }
  EXPECT_EQ(ReadFile(Root().Sub("var/log/NoticeWinUi.log")).find("pa ss"), std::string::npos);

  // The file name is outside text: one argument, its markup escaped, never run by a shell.
  zenity.Behave(1, "");
  // The name carries a shell substitution and markup at once. The first must arrive literally,
  // while the angle brackets and the ampersand become entities.
  Ask(2,
      "{\"file_name\": \"$(touch /tmp/cg_zenity) <b>x</b> & y.doc\", \"file_severity\": \"\xE9\xAB\x98\"}");
  // The brackets added by the script mark where each argument ends, so a name split into several
  // arguments would show here. The timeout of 7 comes from the agent.conf written above.
  EXPECT_EQ(
      zenity.Arguments(),
      "[--entry][--title=ChannelGuard][--text=\xE2\x80\x9C$(touch /tmp/cg_zenity) &lt;b&gt;x&lt;/b&gt; "
      "&amp; y.doc\xE2\x80\x9D matches a data protection rule (severity: \xE9\xAB\x98).\nTo send it "
      "anyway, give a reason and choose Send. Choose Do not send to stop it.][--ok-label=Send]"
      "[--cancel-label=Do not send][--timeout=7]");
  EXPECT_FALSE(std::filesystem::exists("/tmp/cg_zenity"));
  // A name starting with dashes has to stay inside the title argument, where it cannot be read as
  // an option of its own.
  Ask(3, "--help.zip");
  EXPECT_EQ(
      zenity.Arguments(),
      "[--password][--title=ChannelGuard: password of \xE2\x80\x9C--help.zip\xE2\x80\x9D][--timeout=7]");

  // A scripted answer still comes first.
  ASSERT_TRUE(Script().Append(2, "{\"res\":\"0\",\"reason\":\"scripted\"}").ok());
  // The dialog would accept with "typed", so an answer from it could not be mistaken for the
  // scripted one.
  zenity.Behave(0, "typed");
  EXPECT_EQ(Ask(2, kConfirm), "{\"res\":\"0\",\"reason\":\"scripted\"}");
}

// Runs `dlpagent popup ARGS` on this test's tree; answers the exit status and the output.
std::pair<int, std::string> Dlpagent(const std::string& args) {
  return RunDlpagentShell(Root().path(), "popup " + args);
}

// The exact list output below needs a queue without usable answers left over from earlier tests.
TEST(DlpagentPopup, ScriptListAndClearTheQueue) {
  EXPECT_EQ(Dlpagent("script --type 2 --answer '{\"res\":\"1\",\"reason\":\"ok\"}'"),
            std::make_pair(0, std::string("queued for window type 2\n")));
  // This form names no window type; it is found from the answer's fields. An answer with action
  // and password goes to type 3, while the one with just "other" below fits no type and is
  // refused.
  EXPECT_EQ(Dlpagent("answer '{\"action\":1,\"password\":\"hunter2\"}'"),
            std::make_pair(0, std::string("queued for window type 3\n")));
  // The list never shows a password.
  EXPECT_EQ(
      Dlpagent("list"),
      std::make_pair(0, std::string("window_type=2 answer={\"res\":\"1\",\"reason\":\"ok\"}\n"
                                    "window_type=3 answer={\"action\":1,\"password\":\"***\"}\n")));
  EXPECT_EQ(Dlpagent("script --type 4 --answer '{}'").first, 2);
  EXPECT_EQ(Dlpagent("script --type 2 --answer 'not json'").first, 2);
  EXPECT_EQ(Dlpagent("answer '{\"other\":1}'").first, 2);
  EXPECT_EQ(Dlpagent("script --type 2").first, 2);
  // The four refused commands must have added nothing, so the two answers queued first are still
  // the whole list.
  EXPECT_EQ(Script().List().size(), 2u);
  EXPECT_EQ(Dlpagent("clear"), std::make_pair(0, std::string("cleared\n")));
  EXPECT_EQ(Dlpagent("list"), std::make_pair(0, std::string()));
}

}  // namespace
}  // namespace cg::testing

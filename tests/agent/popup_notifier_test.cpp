// The per-user notifier: terminal prompts on a real pseudo-terminal, `dlpagent notifier` run on
// one and reached by NoticeWinUi.so over its socket, and the library's checks of who answers.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NotifierClient.h"
#include "NotifierProtocol.h"
#include "PopupAnswers.h"
#include "TerminalPrompt.h"
#include "tests/agent/PopWinTestSupport.h"
#include "noticewin/PopWinNormal.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {
namespace {

using noticewinui::TickMs;
using noticewinui::WindowRequest;

// A pseudo-terminal: the prompt runs on `slave`, the test types into and reads `master`.
class Pty {
 public:
  Pty() { EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  // Takes over a master whose other end belongs to another process. slave_ stays -1, so the
  // destructor closes the master alone.
  explicit Pty(int master) : master_(master) {}
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }

  // Bytes written to the master reach the slave as keyboard input, so the terminal's own rules
  // apply: echo, line editing, and \x04 as end of input.
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Reads what the terminal shows until `text` appears after what earlier waits consumed; false
  // after `ms` milliseconds.
  bool WaitFor(const std::string& text, int ms = 10000) {
    // The deadline is fixed once and the time left is worked out on each round, so output that
    // trickles in cannot stretch the wait.
    const long long deadline = TickMs() + ms;
    for (;;) {
      // The search starts after the last match. When "[y/N] " has been seen once, the next wait
      // for it needs a second prompt and is not satisfied by the old one.
      size_t at = shown_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      long long left = deadline - TickMs();
      if (left <= 0) return false;
      struct pollfd p = {master_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to stop.
      if (poll(&p, 1, int(left)) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      // On Linux, reading the master fails once the last holder of the slave has closed it, so
      // this also ends the wait when the notifier has exited.
      if (n <= 0) return false;
      shown_.append(buffer, size_t(n));
    }
  }
  // Everything shown so far (after draining what is there now).
  const std::string& Shown() {
    // The text is not expected to appear, so the wait collects output for 200 ms and fails without
    // moving consumed_. Later waits are not disturbed, but each call costs that time.
    WaitFor("\x01\x02 never shown", 200);
    return shown_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string shown_;
  size_t consumed_ = 0;
};

WindowRequest Confirmation(const std::string& name, const std::string& severity = "high") {
  return WindowRequest{NoticeWin::kWindowConfirmation, name, severity};
}
WindowRequest Password(const std::string& name) {
  return WindowRequest{NoticeWin::kWindowArchivePassword, name, ""};
}

TEST(TerminalPrompt, TheUsersKeysDecideTheAnswer) {
  struct Step {
    const char* waitFor;
    const char* keys;
  };
  struct Case {
    const char* name;
    WindowRequest request;
    std::vector<Step> steps;
    const char* answer;
  };
  // Each step waits for a prompt before it types. A case without steps leaves the prompt to run
  // into its deadline, and so does agreeing without giving a reason, which must end as res 2 and
  // not as res 1.
  const std::vector<Case> cases = {
      {"send with a reason",
       Confirmation("plan.docx"),
       {{"[y/N] ", "Yes\n"}, {"Reason: ", "customer asked for it\n"}},
       R"({"res":"1","reason":"customer asked for it"})"},
      {"do not send", Confirmation("plan.docx"), {{"[y/N] ", "n\n"}}, R"({"res":"0","reason":""})"},
      {"an empty line does not send",
       Confirmation("plan.docx"),
       {{"[y/N] ", "\n"}},
       R"({"res":"0","reason":""})"},
      {"end of input does not send",
       Confirmation("plan.docx"),
       {{"[y/N] ", "\x04"}},
       R"({"res":"0","reason":""})"},
      {"no answer in time", Confirmation("plan.docx"), {}, R"({"res":"2","reason":""})"},
      {"yes but no reason in time",
       Confirmation("plan.docx"),
       {{"[y/N] ", "y\n"}},
       R"({"res":"2","reason":""})"},
      {"password given",
       Password("archive.zip"),
       {{"cancels): ", "pa ss\"word\n"}},
       R"({"action":1,"password":"pa ss\"word"})"},
      {"password refused with an empty line",
       Password("archive.zip"),
       {{"cancels): ", "\n"}},
       R"({"action":0,"password":""})"},
      {"password not given in time", Password("archive.zip"), {}, R"({"action":0,"password":""})"},
  };
  for (const Case& c : cases) {
    Pty pty;
    std::string answer;
    // AskOnTerminal blocks, so it runs on its own thread while the test plays the user. It writes
    // to answer by reference, so the join has to come before answer is read and before the pty
    // goes away. The deadline is an absolute tick, here 1500 ms ahead, and -1 stands in for a
    // cancel descriptor.
    std::thread prompt(
        [&] { answer = noticewinui::AskOnTerminal(pty.slave(), c.request, TickMs() + 1500, -1); });
    for (const Step& step : c.steps) {
      // EXPECT rather than ASSERT: returning from the test here would destroy a thread that is
      // still joinable, which ends the whole process.
      EXPECT_TRUE(pty.WaitFor(step.waitFor)) << c.name << ": " << pty.Shown();
      pty.Type(step.keys);
    }
    prompt.join();
    EXPECT_EQ(answer, c.answer) << c.name;
    if (c.request.windowType == NoticeWin::kWindowArchivePassword) {
      // The terminal shows typed keys by default, so the password stays invisible only if the
      // prompt turned echo off before it was typed.
      EXPECT_EQ(pty.Shown().find("pa ss"), std::string::npos)
          << c.name << ": the password was echoed";
    }
  }
}

TEST(TerminalPrompt, KeysTypedBeforeTheWindowDoNotAnswerIt) {
  Pty pty;
  pty.Type("y\nold reason\n");
  // Waits until the typed line can be read on the slave, so the keys are certain to be there
  // before the prompt starts. If the prompt took them, "y" and "old reason" would produce res 1;
  // the expected res 2 means they were dropped.
  struct pollfd typed = {pty.slave(), POLLIN, 0};
  ASSERT_EQ(poll(&typed, 1, 5000), 1) << "the keys never reached the terminal";
  EXPECT_EQ(noticewinui::AskOnTerminal(pty.slave(), Confirmation("a.doc"), TickMs() + 500, -1),
            R"({"res":"2","reason":""})");
}

// The cancel pipe has to end the prompt long before its 20 second deadline, and with the same
// answer as a refusal.
TEST(TerminalPrompt, EchoIsBackAfterAPasswordAndACancelEndsTheWindow) {
  Pty pty;
  int cancel[2];
  ASSERT_EQ(pipe(cancel), 0);
  std::string answer;
  std::thread prompt([&] {
    answer =
        noticewinui::AskOnTerminal(pty.slave(), Password("a.zip"), TickMs() + 20000, cancel[0]);
  });
  ASSERT_TRUE(pty.WaitFor("cancels): "));
  ASSERT_EQ(write(cancel[1], "x", 1), 1);
  prompt.join();
  EXPECT_EQ(answer, R"({"action":0,"password":""})");
  struct termios mode {};
  // Terminal settings outlive the prompt, so they are read back from the slave afterwards. With
  // ECHO left off, the user's next input would stay invisible.
  ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  close(cancel[0]);
  close(cancel[1]);
}

TEST(TerminalPrompt, OutsideTextCannotControlTheTerminal) {
  // Only the escape byte is replaced. The rest of the sequence stays as plain text, which has no
  // effect on the terminal without it.
  EXPECT_EQ(noticewinui::TerminalSafe("plan\x1b[2J.docx"), "plan?[2J.docx");
  // Carriage return, line feed and delete each become one question mark. The literal is split
  // because "c" is a hex digit and would otherwise be read as part of \x7f.
  EXPECT_EQ(noticewinui::TerminalSafe("a\r\nb\x7f"
                                      "c"),
            "a??b?c");
  // The control takes two bytes in UTF-8 but is one character, so one question mark replaces both.
  EXPECT_EQ(noticewinui::TerminalSafe("csi\xC2\x9B"
                                      "31m"),
            "csi?31m");  // C1 control in UTF-8
  // A lone 0x9B is not valid UTF-8 and becomes the replacement character U+FFFD, whose three bytes
  // are spelled out in the expected text.
  EXPECT_EQ(noticewinui::TerminalSafe("raw\x9B"
                                      "31m"),
            "raw\xEF\xBF\xBD"
            "31m");  // not UTF-8
  // Printable text outside ASCII must come through unchanged, so the filter cannot simply drop
  // high bytes.
  EXPECT_EQ(noticewinui::TerminalSafe("机密 é"), "机密 é");
}

TEST(NotifierProtocol, OnlyWellFormedRequestsAndAnswersAreRead) {
  int timeout = 0;
  // The newline ends a message on the socket. DecodeRequest takes the line without it, so the test
  // strips it before the round trip.
  std::string line = noticewinui::EncodeRequest(Confirmation("x.docx"), 45);
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  auto request = noticewinui::DecodeRequest(line, &timeout);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->fileName, "x.docx");
  EXPECT_EQ(request->severity, "high");
  EXPECT_EQ(timeout, 45);
  // Besides text that is no JSON object, each entry spoils one field of an otherwise good request:
  // an unknown version, an unknown window type, a zero timeout, a numeric file name, and no file
  // name.
  for (const char* bad : {"", "not json", "[]",
                          R"({"version":2,"window_type":2,"file_name":"a","timeout_seconds":5})",
                          R"({"version":1,"window_type":4,"file_name":"a","timeout_seconds":5})",
                          R"({"version":1,"window_type":2,"file_name":"a","timeout_seconds":0})",
                          R"({"version":1,"window_type":2,"file_name":7,"timeout_seconds":5})",
                          R"({"version":1,"window_type":2,"timeout_seconds":5})"}) {
    EXPECT_FALSE(noticewinui::DecodeRequest(bad, &timeout).has_value()) << bad;
  }
  // The answer is sent inside an "answer" member and comes out unwrapped, in the form the sink
  // receives.
  EXPECT_EQ(noticewinui::DecodeAnswer(2, R"({"answer":{"res":"1","reason":"ok"}})"),
            R"({"res":"1","reason":"ok"})");
  EXPECT_EQ(noticewinui::DecodeAnswer(3, R"({"answer":{"action":1,"password":"pw"}})"),
            R"({"action":1,"password":"pw"})");
  // For type 2, res must be a string and reason must be present. The fourth entry has good fields
  // but lacks the outer "answer" member.
  for (const char* bad : {R"({"answer":{"res":1,"reason":"ok"}})", R"({"answer":{"res":"1"}})",
                          R"({"answer":"yes"})", R"({"res":"1","reason":""})", "garbage"}) {
    EXPECT_FALSE(noticewinui::DecodeAnswer(2, bad).has_value()) << bad;
  }
  // This answer is good for a type 2 window, so the refusal shows that the fields are checked
  // against the window that asked.
  EXPECT_FALSE(noticewinui::DecodeAnswer(3, R"({"answer":{"res":"1","reason":"ok"}})").has_value());
  // Well formed apart from its 5000 character reason, so its size is what must get it refused.
  EXPECT_FALSE(noticewinui::DecodeAnswer(
                   2, R"({"answer":{"res":"1","reason":")" + std::string(5000, 'r') + "\"}}")
                   .has_value());
}

// The tree of the end-to-end tests, and NoticeWinUi.so loaded for it.
TempDir& Root() {
  // Shared by the notifier tests below, so a configuration written by one stays in force until
  // another rewrites it.
  static TempDir root;
  return root;
}

// The library for this test's tree, without a desktop session.
NoticeWin::PFuncPopWinNormal PopWinNormal() {
  // The lambda runs once, on the first call, and clears the desktop variables before the library
  // is loaded.
  static NoticeWin::PFuncPopWinNormal show = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return LoadPopWinNormal(Root().path());
  }();
  return show;
}

// One window through the library on its own thread.
class Window {
 public:
  // The description is copied into the object because the thread passes its c_str() to the library
  // and needs it valid until the call returns. The thread also holds this, so the object must stay
  // where it is while the call runs.
  Window(int type, std::string description) : description_(std::move(description)) {
    thread_ =
        std::thread([this, type] { rc_ = PopWinNormal()(type, description_.c_str(), &sink_); });
  }
  // A failed ASSERT can leave a test before Answer() was called. Destroying a joinable thread
  // would end the process, so it is joined here.
  ~Window() {
    if (thread_.joinable()) thread_.join();
  }
  // The answer, after the call returned.
  std::string Answer() {
    // Joining first makes rc_ and sink_ readable without a lock. It also means Answer() works once
    // per window, since a second join would throw.
    thread_.join();
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(sink_.calls, 1);
    return sink_.text;
  }

 private:
  std::string description_;
  RecordingSink sink_;
  int rc_ = -1;
  std::thread thread_;
};

std::string Log() { return ReadFile(Root().Sub("var/log/NoticeWinUi.log")); }

// `dlpagent notifier --terminal` on a pseudo-terminal of its own.
class TerminalNotifier {
 public:
  TerminalNotifier() {
    // This has to happen before the fork, so that the child inherits that environment.
    PopWinNormal();  // the environment is set up
    int master = -1;
    // forkpty gives the child a new session with the pseudo-terminal as its controlling terminal
    // and standard streams, so what the notifier prints can be read from master.
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::string dlpagent = std::string(std::getenv("CG_TREE")) + "/bin/dlpagent";
      execl(dlpagent.c_str(), "dlpagent", "notifier", "--terminal", static_cast<char*>(nullptr));
      // Reached only if the program could not be started. _exit skips the exit handlers and stream
      // buffers copied from the test process.
      _exit(127);
    }
    pty_ = std::make_unique<Pty>(master);
  }
  // Cleans up after a test that stopped early. Wait() sets pid_ to -1 once the child is reaped,
  // and the check matters because kill(-1) would signal every process it may.
  ~TerminalNotifier() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Pty& pty() { return *pty_; }
  // Stops it as a user would; answers its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    return Wait();
  }
  // Waits until it ends by itself; answers its exit status.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Death by a signal gives -1, so Stop() returns 0 only if the notifier handles SIGTERM and
    // exits by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Pty> pty_;
};

TEST(Notifier, WindowsAreAskedOnTheUsersTerminalOneAtATime) {
  Root().Write("conf/agent.conf", "[popup]\ntimeout_seconds = 20\n");
  TerminalNotifier notifier;
  // Nothing is asked before this line shows up. The socket checks below count on it already
  // existing by then.
  ASSERT_TRUE(notifier.pty().WaitFor("asking on this terminal")) << notifier.pty().Shown();
  const std::string socket = Root().Sub("var/popup/notifier.sock");
  struct stat st {};
  // lstat does not follow links, so the path itself must be the socket.
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  Window confirm(2, R"({"file_name": "plan\u001b[2J.docx", "file_severity": "high"})");
  ASSERT_TRUE(notifier.pty().WaitFor(
      "\xE2\x80\x9Cplan?[2J.docx\xE2\x80\x9D matches a data protection rule (severity: high)"))
      << notifier.pty().Shown();
  // The answer is typed only after its prompt is visible, since keys typed before a window opens
  // are thrown away.
  ASSERT_TRUE(notifier.pty().WaitFor("[y/N] "));
  notifier.pty().Type("y\n");
  ASSERT_TRUE(notifier.pty().WaitFor("Reason: "));
  notifier.pty().Type("customer asked\n");
  EXPECT_EQ(confirm.Answer(), R"({"res":"1","reason":"customer asked"})");

  Window password(3, "archive.zip");
  ASSERT_TRUE(
      notifier.pty().WaitFor("password of \xE2\x80\x9C"
                             "archive.zip\xE2\x80\x9D"));
  notifier.pty().Type("s3cret-pw\n");
  EXPECT_EQ(password.Answer(), R"({"action":1,"password":"s3cret-pw"})");

  // Two windows at once: the second waits until the first is answered.
  Window first(2, R"({"file_name": "one.docx", "file_severity": ""})");
  // Seeing the first prompt before starting the second window fixes which one is asked first. The
  // wait after the first "n" can match only a new prompt, as the earlier one is already consumed.
  ASSERT_TRUE(notifier.pty().WaitFor("[y/N] "));
  Window second(2, R"({"file_name": "two.docx", "file_severity": ""})");
  notifier.pty().Type("n\n");
  ASSERT_TRUE(notifier.pty().WaitFor("[y/N] "));
  notifier.pty().Type("n\n");
  EXPECT_EQ(first.Answer(), R"({"res":"0","reason":""})");
  EXPECT_EQ(second.Answer(), R"({"res":"0","reason":""})");
  EXPECT_NE(notifier.pty().Shown().find("one.docx"), std::string::npos);
  EXPECT_NE(notifier.pty().Shown().find("two.docx"), std::string::npos);

  // Both places are searched after the password was accepted, so its absence is not due to it
  // never having been entered.
  EXPECT_EQ(notifier.pty().Shown().find("s3cret-pw"), std::string::npos)
      << "the password was echoed";
  EXPECT_EQ(Log().find("s3cret-pw"), std::string::npos) << "a password reached the log";
  EXPECT_EQ(Log().find("customer asked"), std::string::npos) << "a reason reached the log";
  EXPECT_NE(Log().find("window type 3 for \"archive.zip\": answered by the notifier, action=1"),
            std::string::npos)
      << Log();

  // Stopped, it removes its socket, and windows no longer wait for it.
  EXPECT_EQ(notifier.Stop(), 0);
  EXPECT_NE(lstat(socket.c_str(), &st), 0);
  // With the notifier gone, no desktop and nothing scripted, the window must still return, as
  // timed out.
  EXPECT_EQ(Window(2, "{}").Answer(), R"({"res":"2","reason":""})");
}

TEST(Notifier, AWindowItsLibraryWithdrawsClosesAndTheNextIsAsked) {
  Root().Write("conf/agent.conf", "[popup]\ntimeout_seconds = 30\n");
  TerminalNotifier notifier;
  ASSERT_TRUE(notifier.pty().WaitFor("asking on this terminal")) << notifier.pty().Shown();
  const std::string socket = Root().Sub("var/popup/notifier.sock");

  // The library's side of a window whose host stops while the user still has it open.
  int leaving[2];
  ASSERT_EQ(pipe(leaving), 0);
  // Starts out holding a value, so the empty result checked below must have come from the call.
  std::optional<std::string> answer = std::string("not returned");
  std::string why;
  // Calls the client function directly because it takes the descriptor that signals the host's
  // departure. The notifier is a child of this test and shares its account, the first one in the
  // list.
  std::thread asking([&] {
    answer = noticewinui::AskTheNotifier(socket, {getuid(), 0}, Password("payroll.7z"), 30, &why,
                                         leaving[0]);
  });
  ASSERT_TRUE(
      notifier.pty().WaitFor("password of \xE2\x80\x9C"
                             "payroll.7z\xE2\x80\x9D"));
  // The 10 second bound measured from here is well below the window's 30 second timeout, so a
  // prompt that closed merely by running out of time would fail.
  const long long withdrawn = TickMs();
  ASSERT_EQ(write(leaving[1], "x", 1), 1);
  asking.join();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(why, "the window was withdrawn");
  EXPECT_TRUE(
      notifier.pty().WaitFor("window type 3 for \"payroll.7z\" closed: its library withdrew it"))
      << notifier.pty().Shown();
  EXPECT_LT(TickMs() - withdrawn, 10000);
  close(leaving[0]);
  close(leaving[1]);

  // The prompt is free again: the next window is asked and answered as usual.
  Window next(2, R"({"file_name": "after.docx", "file_severity": ""})");
  // Waiting for the file name first ties the following "[y/N] " to this window rather than to an
  // earlier one.
  ASSERT_TRUE(notifier.pty().WaitFor("after.docx")) << notifier.pty().Shown();
  ASSERT_TRUE(notifier.pty().WaitFor("[y/N] "));
  notifier.pty().Type("n\n");
  EXPECT_EQ(next.Answer(), R"({"res":"0","reason":""})");
  EXPECT_EQ(notifier.Stop(), 0);
}

TEST(Notifier, ASecondNotifierDoesNotTakeTheSocket) {
  TerminalNotifier notifier;
  ASSERT_TRUE(notifier.pty().WaitFor("asking on this terminal"));
  // setsid starts the command in a session without a controlling terminal, and its input is
  // /dev/null. Errors are merged into standard output because popen reads only that.
  std::string command = "CG_AGENT_ROOT='" + Root().path() + "' setsid '" + std::getenv("CG_TREE") +
                        "/bin/dlpagent' notifier --terminal 2>&1 </dev/null";
  // No terminal: refused with a reason. With one (its own pty) the socket is still refused.
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512] = {};
  // One byte is held back from the zeroed buffer, so it stays terminated when printed as a string.
  size_t n = fread(buffer, 1, sizeof buffer - 1, p);
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(std::string(buffer, n).find("no controlling terminal"), std::string::npos) << buffer;
  // This one has a terminal of its own and gets past the first refusal, so the occupied socket is
  // what must stop it.
  TerminalNotifier second;
  EXPECT_TRUE(second.pty().WaitFor("a notifier already listens on")) << second.pty().Shown();
  // It has to end without being told to, hence Wait() and not Stop().
  EXPECT_EQ(second.Wait(), 1);
  // The first notifier must have survived both attempts and still shut down cleanly.
  EXPECT_EQ(notifier.Stop(), 0);
}

// A stand-in notifier that accepts one window and answers `answer`, running as `uid`.
pid_t FakeNotifier(const std::string& socketPath, uid_t uid, const std::string& answer) {
  // The child writes to this pipe only after listen has succeeded, so the function returns once a
  // connection can be made.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);  // the library may hang up before the answer
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
      _exit(3);
    // Opens the socket to other accounts, so file permissions do not decide who can reach it.
    chmod(socketPath.c_str(), 0666);
    (void)!write(ready[1], "r", 1);
    // The child stays in this loop until it is killed or accept fails, and so never returns into
    // the test's code. It serves several windows, which lets the same process be asked before and
    // after the configuration changes.
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client < 0) _exit(4);
      char buffer[4096];
      (void)!read(client, buffer, sizeof buffer);
      std::string line = "{\"answer\":" + answer + "}\n";
      (void)!write(client, line.data(), line.size());
      close(client);
    }
  }
  char c = 0;
  // The parent drops its copy of the write end. If the child exits early, the read below then sees
  // end of file instead of blocking, and the function returns -1.
  close(ready[1]);
  if (read(ready[0], &c, 1) != 1) pid = -1;
  close(ready[0]);
  return pid;
}

TEST(Notifier, TheLibraryAnswersOnlyThroughANotifierItTrusts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a notifier as another account";
  TempDir shared;
  chmod(shared.path().c_str(), 0777);
  const std::string socket = shared.Sub("notifier.sock");
  PopWinNormal();
  Root().Write("conf/agent.conf",
               "[popup]\ntimeout_seconds = 5\nnotifier_socket = " + socket + "\n");
  pid_t fake = FakeNotifier(socket, 65534, R"({"res":"1","reason":"from nobody"})");
  ASSERT_GT(fake, 0);
  EXPECT_EQ(Window(2, "{}").Answer(), R"({"res":"2","reason":""})");
  EXPECT_NE(Log().find("the notifier at " + socket +
                       " did not answer: the notifier runs as account 65534"),
            std::string::npos)
      << Log();
  // Named in the configuration, its account is trusted.
  Root().Write("conf/agent.conf", "[popup]\ntimeout_seconds = 5\nnotifier_socket = " + socket +
                                      "\nnotifier_users = 65534\n");
  // The same process is still listening and only notifier_users has changed. The library is not
  // loaded again, so it has to pick up the new configuration for this window.
  EXPECT_EQ(Window(2, "{}").Answer(), R"({"res":"1","reason":"from nobody"})");
  kill(fake, SIGKILL);
  waitpid(fake, nullptr, 0);

  // A socket nobody listens on any more: the window is answered without it.
  EXPECT_EQ(Window(3, "a.zip").Answer(), R"({"action":0,"password":""})");
  EXPECT_NE(Log().find("did not answer: cannot connect"), std::string::npos) << Log();
  // Drops the socket path and the account from the shared tree, so they do not carry over to later
  // tests.
  Root().Write("conf/agent.conf", "");
}

}  // namespace
}  // namespace cg::testing

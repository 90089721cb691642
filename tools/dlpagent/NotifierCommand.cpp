// dlpagent notifier: the per-user notifier. Started in the user's desktop or terminal session, it
// shows the agent's confirmation and password windows to that user (NoticeWinUi.so hands them
// over its socket) and sends back the answers.
//
//   dlpagent notifier [--terminal | --desktop] [--socket PATH]
//
// --desktop asks with desktop dialogs (needs $DISPLAY or $WAYLAND_DISPLAY and zenity), --terminal
// on this process's controlling terminal; without either, the desktop when there is one, else
// the terminal. The socket is [popup] notifier_socket of agent.conf (default
// STATE/popup/notifier.sock) unless --socket names one. Windows come only from this account, root
// and the account that owns the agent's state folder. Ctrl-C, SIGTERM or a hang-up stop it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AgentTree.h"
#include "Notifier.h"
#include "NotifierProtocol.h"
#include "Process.h"
#include "TerminalPrompt.h"
#include "platform/Paths.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

noticewinui::CPopupNotifier* g_running = nullptr;

void OnStopSignal(int) {
  if (g_running != nullptr) g_running->Stop();
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent notifier [--terminal | --desktop] [--socket PATH]\n"
               "Shows the agent's confirmation and password windows to this session's user:\n"
               "  --terminal     ask on this terminal\n"
               "  --desktop      ask with desktop dialogs (zenity)\n"
               "  --socket PATH  listen here instead of [popup] notifier_socket\n");
}

// The tree is DIR/bin/.. unless $CG_AGENT_ROOT names one.
korbase::AgentTree Tree() {
  return korbase::DiscoverAgentTree(
      platform::DirName(platform::DirName(platform::HostExecutablePath())));
}

std::set<uid_t> AllowedPeers(const korbase::AgentTree& tree) {
  std::set<uid_t> peers = {getuid(), 0};
  struct stat st {};
  if (stat(tree.stateDir.c_str(), &st) == 0) peers.insert(st.st_uid);
  return peers;
}

void InstallSignals() {
  struct sigaction stop {};
  stop.sa_handler = &OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int RunNotifier(const Args& args) {
  enum { kAuto, kTerminal, kDesktop } mode = kAuto;
  std::string socketPath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      Usage(stdout);
      return kDone;
    } else if (args[i] == "--terminal" && mode == kAuto) {
      mode = kTerminal;
    } else if (args[i] == "--desktop" && mode == kAuto) {
      mode = kDesktop;
    } else if (args[i] == "--socket" && i + 1 < args.size() && socketPath.empty()) {
      socketPath = args[++i];
    } else {
      return UsageError("notifier", "unexpected argument '" + args[i] + "'");
    }
  }
  const korbase::AgentTree tree = Tree();
  if (socketPath.empty())
    socketPath = noticewinui::NotifierSocketPath(tree, korbase::ReadAgentConf(tree));

  const bool desktop = korbase::DesktopSessionPresent() && korbase::ProgramOnPath("zenity");
  if (mode == kDesktop && !desktop) {
    std::fprintf(stderr, "dlpagent: no desktop session with zenity here; try --terminal\n");
    return kFailed;
  }
  std::unique_ptr<noticewinui::IPrompter> prompter;
  int terminal = -1;
  if (mode == kDesktop || (mode == kAuto && desktop)) {
    prompter = std::make_unique<noticewinui::CDesktopPrompter>();
  } else {
    terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) {
      std::fprintf(stderr, "dlpagent: this process has no controlling terminal%s\n",
                   desktop ? "; try --desktop" : "");
      return kFailed;
    }
    prompter = std::make_unique<noticewinui::CTerminalPrompter>(terminal);
  }

  noticewinui::CPopupNotifier notifier(
      socketPath, prompter.get(), AllowedPeers(tree), [](const std::string& line) {
        std::fprintf(stderr, "dlpagent notifier: %s\n", noticewinui::TerminalSafe(line).c_str());
      });
  if (const cg::Status listening = notifier.Listen(); !listening.ok()) {
    std::fprintf(stderr, "dlpagent: %s\n", listening.message().c_str());
    if (terminal >= 0) close(terminal);
    return kFailed;
  }
  g_running = &notifier;
  InstallSignals();
  std::fprintf(stderr, "dlpagent notifier: asking %s for the windows on %s (Ctrl-C stops)\n",
               terminal >= 0 ? "on this terminal" : "with desktop dialogs",
               noticewinui::TerminalSafe(socketPath).c_str());
  notifier.Serve();
  g_running = nullptr;
  std::fprintf(stderr, "dlpagent notifier: stopped\n");
  if (terminal >= 0) close(terminal);
  return kDone;
}

}  // namespace cg::dlpagent

// NoticeWinUi.so: the agent's popup windows (confirmation, archive password), behind the export
// PopWinNormal (noticewin/PopWinNormal.h); PopWinCloseAll withdraws every open window when the
// host stops.
//
// Where an answer comes from, in this order:
//   1. the scripted answers (ScriptedAnswers.h): the first queued answer for the window's type;
//   2. the user's notifier (`dlpagent notifier`, NotifierProtocol.h), when its socket is there:
//      it asks in the user's desktop or on the user's terminal;
//   3. a desktop dialog of this process (DesktopPrompt.h), when a graphical session is present
//      ($DISPLAY or $WAYLAND_DISPLAY) and zenity is on PATH;
//   4. otherwise, and when nobody answered: the answer of a window that timed out
//      (type 2 {"res":"2","reason":""}, type 3 {"action":0,"password":""}).
// Once the host has called PopWinCloseAll, open windows close (the notifier is told, the dialog
// ended) and answer as timed out, and so do windows asked later, without asking anyone.
// The user has [popup] timeout_seconds of agent.conf (default 60) to answer. Every window leaves
// one line in LOGS/NoticeWinUi.log saying where its answer came from; the line never holds a
// password or a reason.
#include <string>

#include "AgentTree.h"
#include "DesktopPrompt.h"
#include "HostLeaving.h"
#include "LogLine.h"
#include "NotifierClient.h"
#include "NotifierProtocol.h"
#include "PopupAnswers.h"
#include "Process.h"
#include "ScriptedAnswers.h"
#include "kor/KORBase.h"
#include "noticewin/PopWinNormal.h"
#include "platform/Paths.h"

namespace noticewinui {
namespace {

void Anchor() {}

// DIR/dlp/workflow/NoticeWinUi.so.
korbase::AgentTree Tree() {
  return korbase::DiscoverAgentTree(
      korbase::FolderAbove(korbase::LoadedObjectFolder(reinterpret_cast<const void*>(&Anchor)), 2));
}

std::string Answer(const korbase::AgentTree& tree, const WindowRequest& request,
                   std::string* source) {
  CScriptedAnswers script(cg::platform::JoinPath(tree.stateDir, "popup"));
  if (std::optional<std::string> scripted = script.Take(request.windowType)) {
    *source = "the scripted answers";
    return *scripted;
  }
  const korbase::IniSections ini = korbase::ReadAgentConf(tree);
  const int timeout = int(korbase::IniNumber(ini, "popup", "timeout_seconds", 60, 1, 3600));
  const std::string socketPath = NotifierSocketPath(tree, ini);
  if (HostLeft()) {
    *source = "nobody: the host is stopping";
    return TimedOutAnswer(request.windowType);
  }
  if (NotifierListening(socketPath)) {
    std::string why;
    if (std::optional<std::string> answer = AskTheNotifier(
            socketPath, TrustedNotifierAccounts(ini), request, timeout, &why, HostLeavingFd())) {
      *source = "the notifier";
      return *answer;
    }
    korbase::AppendLogLine(cg::platform::JoinPath(tree.logDir, "NoticeWinUi.log"),
                           "the notifier at " + socketPath + " did not answer: " + why);
  }
  if (HostLeft()) {
    *source = "nobody: the host is stopping";
    return TimedOutAnswer(request.windowType);
  }
  if (korbase::DesktopSessionPresent() && korbase::ProgramOnPath("zenity")) {
    bool answered = false;
    std::string answer = AskOnDesktop(request, timeout, &answered, HostLeavingFd());
    *source = answered     ? "the desktop dialog"
              : HostLeft() ? "nobody: the host is stopping, the dialog was closed"
                           : "no answer in time";
    return answer;
  }
  *source = "no interactive user";
  return TimedOutAnswer(request.windowType);
}

}  // namespace
}  // namespace noticewinui

KOR_EXPORT int PopWinNormal(int windowType, const char* description, NoticeWin::IPopWinSink* sink) {
  using namespace noticewinui;
  if (sink == nullptr) return -1;
  const korbase::AgentTree tree = Tree();
  const WindowRequest request = ReadDescription(windowType, description);
  std::string source;
  const std::string answer = Answer(tree, request, &source);
  korbase::AppendLogLine(cg::platform::JoinPath(tree.logDir, "NoticeWinUi.log"),
                         "window type " + std::to_string(windowType) + " for \"" +
                             request.fileName + "\": answered by " + source +
                             AnswerOutcome(windowType, answer));
  sink->OnAnswer(answer.c_str());
  return 0;
}

KOR_EXPORT int PopWinCloseAll() {
  noticewinui::HostLeaves();
  return 0;
}

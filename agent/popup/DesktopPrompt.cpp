/*
 * Builds zenity command lines, runs them and turns the exit status and output into a window's
 * answer. AskOnDesktop picks the dialog by window type, Run classifies the outcome as accepted,
 * refused or no answer, and the result is then encoded in the form that window type expects.
 */
#include "DesktopPrompt.h"

#include "Process.h"
#include "base/MarkupText.h"
#include "noticewin/PopWinNormal.h"

namespace noticewinui {
using cg::EscapeMarkup;

namespace {

constexpr size_t kMaxTyped = kMaxTypedBytes;
constexpr int kZenityTimedOut = 5;
constexpr int kGraceSeconds = 5;

PromptAnswer Run(const std::vector<std::string>& argv, int timeoutSeconds, int cancelFd) {
  // With a timeout of 60, zenity is told 60 seconds but the program gets 65,000 ms, so the dialog
  // normally ends itself first. The extra output byte leaves room for the newline zenity prints
  // after the text.
  korbase::ProgramResult r =
      korbase::RunProgram(argv, (timeoutSeconds + kGraceSeconds) * 1000, kMaxTyped + 1, cancelFd);
  PromptAnswer answer;
  // PromptAnswer starts as kNoAnswer, so returning it untouched reports no answer.
  if (!r.started || r.timedOut || r.cancelled || r.exitCode == kZenityTimedOut) return answer;
  if (r.exitCode == 0) {
    answer.kind = PromptAnswer::kAccepted;
    answer.text = r.output;
    // Only the one newline added by zenity goes; other trailing characters belong to what the user
    // typed.
    if (!answer.text.empty() && answer.text.back() == '\n') answer.text.pop_back();
    // Needed when the output filled all kMaxTyped + 1 bytes without ending in a newline.
    if (answer.text.size() > kMaxTyped) answer.text.resize(kMaxTyped);
    return answer;
  }
  // Status 1 is zenity's cancel button or a closed window. Other statuses stay kNoAnswer, so a
  // broken dialog is not taken for a refusal.
  if (r.exitCode == 1) answer.kind = PromptAnswer::kRefused;
  return answer;
}

}  // namespace

std::vector<std::string> ConfirmationDialogArguments(const std::string& fileName,
                                                     const std::string& severity,
                                                     int timeoutSeconds) {
  // zenity parses --text as Pango markup, so a '<' or '&' in the file name or severity has to be
  // escaped to be shown as typed.
  std::string text =
      "\xE2\x80\x9C" + EscapeMarkup(fileName) + "\xE2\x80\x9D matches a data protection rule";
  if (!severity.empty()) text += " (severity: " + EscapeMarkup(severity) + ")";
  text += ".\nTo send it anyway, give a reason and choose Send. Choose Do not send to stop it.";
  return {"zenity",
          "--entry",
          "--title=ChannelGuard",
          "--text=" + text,
          "--ok-label=Send",
          "--cancel-label=Do not send",
          "--timeout=" + std::to_string(timeoutSeconds)};
}

std::vector<std::string> PasswordDialogArguments(const std::string& fileName, int timeoutSeconds) {
  // The name goes into the window title, which is not markup, so it is passed unescaped here.
  return {"zenity", "--password",
          "--title=ChannelGuard: password of \xE2\x80\x9C" + fileName + "\xE2\x80\x9D",
          "--timeout=" + std::to_string(timeoutSeconds)};
}

PromptAnswer AskForConfirmation(const std::string& fileName, const std::string& severity,
                                int timeoutSeconds, int cancelFd) {
  return Run(ConfirmationDialogArguments(fileName, severity, timeoutSeconds), timeoutSeconds,
             cancelFd);
}

PromptAnswer AskForPassword(const std::string& fileName, int timeoutSeconds, int cancelFd) {
  return Run(PasswordDialogArguments(fileName, timeoutSeconds), timeoutSeconds, cancelFd);
}

std::string AskOnDesktop(const WindowRequest& request, int timeoutSeconds, bool* answered,
                         int cancelFd) {
  // A window type that is neither of the two opens no dialog, keeps kNoAnswer and gets the
  // timed-out answer at the end.
  PromptAnswer a;
  if (request.windowType == NoticeWin::kWindowConfirmation) {
    a = AskForConfirmation(request.fileName, request.severity, timeoutSeconds, cancelFd);
  } else if (request.windowType == NoticeWin::kWindowArchivePassword) {
    a = AskForPassword(request.fileName, timeoutSeconds, cancelFd);
  }
  if (answered != nullptr) *answered = a.kind != PromptAnswer::kNoAnswer;
  const bool confirmation = request.windowType == NoticeWin::kWindowConfirmation;
  if (a.kind == PromptAnswer::kAccepted) {
    return confirmation ? ConfirmationAnswer("1", a.text) : PasswordAnswer(1, a.text);
  }
  if (a.kind == PromptAnswer::kRefused) {
    // A refusal carries empty text, whatever the user had typed before cancelling.
    return confirmation ? ConfirmationAnswer("0", "") : PasswordAnswer(0, "");
  }
  return TimedOutAnswer(request.windowType);
}

}  // namespace noticewinui

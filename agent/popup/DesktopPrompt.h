// Asking the interactive user through a desktop dialog (zenity), for the popup windows.
//
// The dialog runs as its own program with an argument vector (the file name is outside input and
// is one argument, with Pango markup characters escaped). A dialog that is not answered within the
// timeout ends itself (zenity --timeout, exit status 5) and counts as no answer; a program that
// hangs is killed a few seconds later. The password typed into a password dialog is read from the
// dialog's output and goes only into the answer.
#ifndef NOTICEWINUI_DESKTOPPROMPT_H_
#define NOTICEWINUI_DESKTOPPROMPT_H_

#include <string>
#include <vector>

#include "PopupAnswers.h"

namespace noticewinui {

struct PromptAnswer {
  enum Kind { kAccepted, kRefused, kNoAnswer } kind = kNoAnswer;
  std::string text;  // the reason or the password the user typed (kAccepted)
};

// The argument vectors (tests read them).
std::vector<std::string> ConfirmationDialogArguments(const std::string& fileName,
                                                     const std::string& severity,
                                                     int timeoutSeconds);
std::vector<std::string> PasswordDialogArguments(const std::string& fileName, int timeoutSeconds);

// Shows the dialog and waits for it; a readable `cancelFd` (-1: none) ends the dialog's program
// and counts as no answer.
PromptAnswer AskForConfirmation(const std::string& fileName, const std::string& severity,
                                int timeoutSeconds, int cancelFd = -1);
PromptAnswer AskForPassword(const std::string& fileName, int timeoutSeconds, int cancelFd = -1);

// The answer (PopupAnswers.h) of `request` from a dialog; *answered (may be null) tells whether
// the user answered (a timed-out, cancelled or failed dialog answers as a window that timed out).
std::string AskOnDesktop(const WindowRequest& request, int timeoutSeconds, bool* answered,
                         int cancelFd = -1);

}  // namespace noticewinui

#endif  // NOTICEWINUI_DESKTOPPROMPT_H_

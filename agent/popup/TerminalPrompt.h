// Asking the user on a terminal (the notifier's controlling terminal), for the popup windows.
//
//   confirmation   ChannelGuard: "plan.docx" matches a data protection rule (severity: high).
//                  Send it anyway? [y/N] y
//                  Reason: customer asked for it
//   password       ChannelGuard: password of "archive.zip" (an empty line cancels):
//
// Keys typed before the prompt are discarded, so nothing typed earlier answers a window. The
// password is read with echo off (echo is restored on every path). Texts from outside are shown
// with control characters replaced, so a file name cannot move the cursor or reprogram the
// terminal. No answer before the deadline answers as a window that timed out.
#ifndef NOTICEWINUI_TERMINALPROMPT_H_
#define NOTICEWINUI_TERMINALPROMPT_H_

#include <string>
#include <string_view>

#include "PopupAnswers.h"

namespace noticewinui {

// The answer (PopupAnswers.h) of `request`, asked on the terminal `fd` (read and written) until
// `deadlineMs` (TickMs()). A readable `cancelFd` (-1: none) ends the prompt early as timed out.
std::string AskOnTerminal(int fd, const WindowRequest& request, long long deadlineMs, int cancelFd);

// `text` as valid UTF-8 with C0 and C1 control characters and DEL written as '?'.
std::string TerminalSafe(std::string_view text);

}  // namespace noticewinui

#endif  // NOTICEWINUI_TERMINALPROMPT_H_

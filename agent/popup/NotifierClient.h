// The library's side of the notifier (NotifierProtocol.h): hands one window to the user's
// notifier and waits for its answer.
#ifndef NOTICEWINUI_NOTIFIERCLIENT_H_
#define NOTICEWINUI_NOTIFIERCLIENT_H_

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "PopupAnswers.h"

namespace noticewinui {

// How long past the window's own timeout the library waits for a notifier that is still asking
// (a dialog that needs a moment to close).
inline constexpr int kNotifierGraceSeconds = 10;

// True when something is at `socketPath` that could be a notifier (a socket, not through a
// link).
bool NotifierListening(const std::string& socketPath);

// The notifier's answer to `request`; nothing, with the reason in *why, when no notifier listens
// there, its account is not in `trusted`, it sends no well-formed answer within
// timeoutSeconds + kNotifierGraceSeconds, or `cancelFd` (-1: none) becomes readable first (then
// the window is withdrawn: the notifier is told and closes it).
std::optional<std::string> AskTheNotifier(const std::string& socketPath,
                                          const std::set<uid_t>& trusted,
                                          const WindowRequest& request, int timeoutSeconds,
                                          std::string* why, int cancelFd = -1);

}  // namespace noticewinui

#endif  // NOTICEWINUI_NOTIFIERCLIENT_H_

// How a notice for the user (the block and warning texts the module posts as
// "kor_edlp_msg_popwnd" messages to "dlpplugin.ext") reaches the user on this platform:
//   - one line in LOGS/notices.log ("notice: " + the text), always;
//   - a desktop notification through notify-send, when a graphical session is present ($DISPLAY
//     or $WAYLAND_DISPLAY) and notify-send is on PATH. It is run with an argument vector (the
//     text is one argument after "--", its markup characters escaped, at most 2000 bytes) and
//     given 5 seconds.
// Thread-safe; the caller's thread waits for notify-send.
#ifndef KORBASE_NOTICEDELIVERY_H_
#define KORBASE_NOTICEDELIVERY_H_

#include <string>
#include <string_view>
#include <vector>

namespace korbase {

inline constexpr size_t kMaxNotificationBytes = 2000;

// Answers true when the notice line was written.
bool DeliverNotice(const std::string& noticeLog, std::string_view text);

// The notify-send argument vector for `text` (tests read it).
std::vector<std::string> NotificationArguments(std::string_view text);

}  // namespace korbase

#endif  // KORBASE_NOTICEDELIVERY_H_

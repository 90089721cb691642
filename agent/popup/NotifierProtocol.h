// What NoticeWinUi.so and the per-user notifier (`dlpagent notifier`) say to each other.
//
// The notifier runs in the user's desktop or terminal session and listens on a Unix stream socket,
// [popup] notifier_socket of agent.conf (default STATE/popup/notifier.sock). For each window the
// library connects, sends one request line and reads one answer line; each line is one compact
// JSON object ended by '\n', at most kMaxNotifierLine bytes:
//
//   request  {"version":1,"window_type":2,"file_name":"plan.docx","file_severity":"high",
//             "timeout_seconds":60}
//   answer   {"answer":{"res":"1","reason":"customer asked for it"}}
//
// The library may withdraw a window it asked (its host stops): it sends the line
// {"withdraw":true} and hangs up. A notifier closes a window whose library sent anything more or
// hung up, and answers nothing.
//
// Both ends check who is on the other side (SO_PEERCRED): the library talks only to a notifier of
// its own account, of root or of an account that [popup] notifier_users names; the notifier
// answers only its own account, root and the account that owns the agent's state folder (the
// host's). A notifier that cannot be reached, is not trusted or does not answer in time leaves the
// window to the library's next way of asking.
#ifndef NOTICEWINUI_NOTIFIERPROTOCOL_H_
#define NOTICEWINUI_NOTIFIERPROTOCOL_H_

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "AgentTree.h"
#include "PopupAnswers.h"

namespace noticewinui {

inline constexpr int kNotifierProtocolVersion = 1;
inline constexpr size_t kMaxNotifierLine = kMaxDescriptionBytes + 1024;

// The notifier's socket for `tree`: [popup] notifier_socket, else STATE/popup/notifier.sock.
std::string NotifierSocketPath(const korbase::AgentTree& tree, const korbase::IniSections& ini);
// The accounts whose notifier the library trusts: its own, root, and those [popup] notifier_users
// names (a comma-separated list of user names or numeric ids; unknown names are skipped).
std::set<uid_t> TrustedNotifierAccounts(const korbase::IniSections& ini);

std::string EncodeRequest(const WindowRequest& request, int timeoutSeconds);
// The request and its timeout; nothing for a line that is not a request of this version, of
// window type 2 or 3, or with a timeout outside 1..3600.
std::optional<WindowRequest> DecodeRequest(const std::string& line, int* timeoutSeconds);

// The line that withdraws a window.
inline constexpr const char* kWithdrawLine = "{\"withdraw\":true}\n";

std::string EncodeAnswer(const std::string& answer);
// The answer (compact JSON) when `line` carries a well-formed answer of `windowType`.
std::optional<std::string> DecodeAnswer(int windowType, const std::string& line);

// The account on the other end of a connected Unix socket; nothing when the kernel cannot say.
std::optional<uid_t> PeerAccount(int fd);

// Reads one line ('\n' dropped) from `fd` until `deadlineMs` (a monotonic tick, TickMs()), the
// line at most kMaxNotifierLine bytes; nothing on a timeout, an end of the stream, an error, an
// overlong line or a readable `cancelFd` (-1: none).
std::optional<std::string> ReadLine(int fd, long long deadlineMs, int cancelFd = -1);
// True when `fd` is readable or hung up now (false for -1).
bool ReadableNow(int fd);
// Writes all of `text`; false on an error (the peer gone).
bool WriteAll(int fd, const std::string& text);
// Monotonic milliseconds.
long long TickMs();

}  // namespace noticewinui

#endif  // NOTICEWINUI_NOTIFIERPROTOCOL_H_

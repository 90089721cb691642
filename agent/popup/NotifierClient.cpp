/*
 * Connects to a notifier socket, sends one window request and turns the reply into a checked
 * answer text. AskTheNotifier works from cheap checks to costly ones: path, socket file,
 * connection, peer account, and then the request, so the file name is sent only to an account in
 * `trusted`. The connection lives in a local Socket, so leaving the function by any return hangs
 * up. Failures come back as nothing, with a reason when `why` is not null.
 */
#include "NotifierClient.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "NotifierProtocol.h"

namespace noticewinui {
namespace {

void SetWhy(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Owns the descriptor for one scope. Copying is deleted because two copies would close the same
// number twice.
class Socket {
 public:
  Socket() : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (m_fd >= 0) close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

// True means only that a socket file exists: one left behind by a dead process passes here and
// fails later in connect().
bool NotifierListening(const std::string& socketPath) {
  struct stat st {};
  return lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<std::string> AskTheNotifier(const std::string& socketPath,
                                          const std::set<uid_t>& trusted,
                                          const WindowRequest& request, int timeoutSeconds,
                                          std::string* why, int cancelFd) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // `>=` keeps one byte for the closing zero, which the zeroed `address` already holds, so memcpy
  // copies only the path itself.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    SetWhy(why, "the socket path is empty or too long");
    return std::nullopt;
  }
  if (!NotifierListening(socketPath)) {
    SetWhy(why, "no notifier socket");
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  Socket s;
  if (s.fd() < 0 ||
      connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetWhy(why, "cannot connect: " + std::error_code(errno, std::generic_category()).message());
    return std::nullopt;
  }
  // Checked before the first write, so an account outside the set learns nothing about the window.
  std::optional<uid_t> peer = PeerAccount(s.fd());
  if (!peer || trusted.count(*peer) == 0) {
    SetWhy(why, peer ? "the notifier runs as account " + std::to_string(*peer) +
                           ", which [popup] notifier_users does not name"
                     : "the notifier's account cannot be read");
    return std::nullopt;
  }
  if (!WriteAll(s.fd(), EncodeRequest(request, timeoutSeconds))) {
    SetWhy(why, "the notifier closed the connection");
    return std::nullopt;
  }
  // The cast comes before the arithmetic so that the product is computed in 64 bits. A 60 second
  // timeout with 10 seconds of grace gives a deadline 70000 ms from now.
  const long long deadline =
      TickMs() + (static_cast<long long>(timeoutSeconds) + kNotifierGraceSeconds) * 1000;
  std::optional<std::string> line = ReadLine(s.fd(), deadline, cancelFd);
  // ReadLine returns nothing for a timeout, a hang-up and a cancel alike; looking at `cancelFd`
  // again tells a withdrawal from the rest.
  if (!line && ReadableNow(cancelFd)) {
    WriteAll(s.fd(), kWithdrawLine);  // the notifier closes the window; the hang-up follows
    SetWhy(why, "the window was withdrawn");
    return std::nullopt;
  }
  if (!line) {
    SetWhy(why, "no answer from the notifier");
    return std::nullopt;
  }
  std::optional<std::string> answer = DecodeAnswer(request.windowType, *line);
  if (!answer) SetWhy(why, "the notifier's answer is not well-formed");
  return answer;
}

}  // namespace noticewinui

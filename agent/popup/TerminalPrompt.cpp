#include "TerminalPrompt.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>

#include "NotifierProtocol.h"
#include "Text.h"
#include "noticewin/PopWinNormal.h"

namespace noticewinui {
namespace {

const char kOpenQuote[] = "\xE2\x80\x9C";
const char kCloseQuote[] = "\xE2\x80\x9D";

struct Typed {
  enum Kind { kLine, kEnd, kTimedOut } kind = kTimedOut;
  std::string text;
};

void Say(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// One line typed on `fd` (canonical mode hands it over whole); the part beyond kMaxTypedBytes
// is dropped.
Typed ReadTyped(int fd, long long deadlineMs, int cancelFd) {
  Typed typed;
  std::string line;
  for (;;) {
    long long left = deadlineMs - TickMs();
    if (left <= 0) return typed;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    int ready = poll(p, cancelFd >= 0 ? 2 : 1, int(left > 60000 ? 60000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return typed;
    if (ready == 0) continue;
    if (cancelFd >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) return typed;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      typed.kind = Typed::kEnd;
      return typed;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        typed.kind = Typed::kLine;
        typed.text = std::move(line);
        return typed;
      }
      if (line.size() < kMaxTypedBytes) line += buffer[i];
    }
  }
}

bool IsYes(const std::string& text) {
  std::string word;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      word += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "y" || word == "yes";
}

// Echo off for the life of the object, restored however the prompt ends. Set before the prompt
// is shown and without flushing input, so keys typed as soon as the prompt appears are neither
// echoed nor lost.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    m_saved = tcgetattr(fd, &m_old) == 0;
    if (m_saved) {
      struct termios quiet = m_old;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      quiet.c_lflag |= ECHONL;
      tcsetattr(fd, TCSANOW, &quiet);
    }
  }
  ~EchoOff() {
    if (m_saved) tcsetattr(m_fd, TCSADRAIN, &m_old);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int m_fd;
  bool m_saved = false;
  struct termios m_old {};
};

std::string Confirm(int fd, const WindowRequest& request, long long deadlineMs, int cancelFd) {
  std::string text = std::string("\nChannelGuard: ") + kOpenQuote + TerminalSafe(request.fileName) +
                     kCloseQuote + " matches a data protection rule";
  if (!request.severity.empty()) text += " (severity: " + TerminalSafe(request.severity) + ")";
  text += ".\nSend it anyway? [y/N] ";
  Say(fd, text);
  Typed choice = ReadTyped(fd, deadlineMs, cancelFd);
  if (choice.kind == Typed::kTimedOut) {
    Say(fd, "\n(no answer in time: not sent)\n");
    return TimedOutAnswer(request.windowType);
  }
  if (choice.kind == Typed::kEnd || !IsYes(choice.text)) {
    Say(fd, "Not sent.\n");
    return ConfirmationAnswer("0", "");
  }
  Say(fd, "Reason: ");
  Typed reason = ReadTyped(fd, deadlineMs, cancelFd);
  if (reason.kind == Typed::kTimedOut) {
    Say(fd, "\n(no answer in time: not sent)\n");
    return TimedOutAnswer(request.windowType);
  }
  Say(fd, "Sent.\n");
  return ConfirmationAnswer("1", korbase::ValidUtf8(reason.text));
}

std::string Password(int fd, const WindowRequest& request, long long deadlineMs, int cancelFd) {
  Typed typed;
  {
    EchoOff quiet(fd);
    Say(fd, std::string("\nChannelGuard: password of ") + kOpenQuote +
                TerminalSafe(request.fileName) + kCloseQuote + " (an empty line cancels): ");
    typed = ReadTyped(fd, deadlineMs, cancelFd);
  }
  if (typed.kind == Typed::kLine && !typed.text.empty()) return PasswordAnswer(1, typed.text);
  Say(fd, typed.kind == Typed::kTimedOut ? "\n(no answer in time)\n" : "Cancelled.\n");
  return PasswordAnswer(0, "");
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  const std::string valid = korbase::ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control (U+0080..U+009F), CSI among them
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string AskOnTerminal(int fd, const WindowRequest& request, long long deadlineMs,
                          int cancelFd) {
  tcflush(fd, TCIFLUSH);  // keys typed before the window must not answer it
  if (request.windowType == NoticeWin::kWindowConfirmation)
    return Confirm(fd, request, deadlineMs, cancelFd);
  if (request.windowType == NoticeWin::kWindowArchivePassword) {
    return Password(fd, request, deadlineMs, cancelFd);
  }
  return TimedOutAnswer(request.windowType);
}

}  // namespace noticewinui

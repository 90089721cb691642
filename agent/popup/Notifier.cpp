/*
 * Serves popup windows over a Unix socket: Listen claims the path, Serve accepts connections from
 * allowed accounts, and a worker thread per connection reads one request, waits for its turn, asks
 * the prompter and writes the answer back. A timed mutex lets one window at a time reach the user.
 * Stop sets a flag and writes to a pipe that is not drained, which wakes Serve and any prompt in
 * progress. Workers use the notifier's members, so they are joined before its descriptors are
 * closed.
 */
#include "Notifier.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "DesktopPrompt.h"
#include "NotifierProtocol.h"
#include "TerminalPrompt.h"
#include "platform/Paths.h"

namespace noticewinui {
namespace {

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::error_code(errno, std::generic_category()).message();
}

bool FillAddress(const std::string& path, struct sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the memset above supplies: with
  // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

// True when a listener answers on the socket at `path`.
bool SomeoneListens(const struct sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left behind by a process that ended refuses the connection, which is how a stale
  // file is told from a live notifier.
  bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

// True when the peer of `fd` has hung up.
bool PeerGone(int fd) {
  // A zero timeout makes this a check of the present state, not a wait. poll reports POLLHUP and
  // POLLERR without being asked for them.
  struct pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// While a window is asked: watches its connection and the notifier's stop pipe, and makes its own
// descriptor readable (the prompter's cancel) when the library withdraws the window (sends more or
// hangs up) or the notifier stops.
class WithdrawWatch {
 public:
  WithdrawWatch(int connection, int stopFd) {
    // On failure no thread starts, CancelFd answers -1, and the destructor closes whichever pipe
    // was made.
    if (pipe2(m_cancel, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(m_done, O_CLOEXEC | O_NONBLOCK) != 0) {
      return;
    }
    m_thread = std::thread([this, connection, stopFd] {
      struct pollfd p[3] = {
          {connection, POLLIN | POLLRDHUP, 0}, {stopFd, POLLIN, 0}, {m_done[0], POLLIN, 0}};
      for (;;) {
        int ready = poll(p, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The done pipe is checked first: once the prompt has returned, a hang-up seen in the same
        // poll no longer counts as a withdrawal.
        if (ready < 0 || (p[2].revents & POLLIN) != 0) return;
        // The request line has been read by now, so further bytes or a hang-up mean withdrawal.
        // The flag is set before the cancel byte is written, so it is already true when the
        // prompter wakes. A stop cancels the prompt without setting it.
        if (p[0].revents != 0) m_withdrawn = true;
        if (p[0].revents != 0 || (p[1].revents & POLLIN) != 0) {
          ssize_t ignored = write(m_cancel[1], "x", 1);
          (void)ignored;
          return;
        }
      }
    });
  }
  ~WithdrawWatch() {
    if (m_thread.joinable()) {
      // Wakes the thread from its endless poll. It is joined before the descriptors are closed, so
      // it cannot poll a number that has since been reused.
      ssize_t ignored = write(m_done[1], "x", 1);
      (void)ignored;
      m_thread.join();
    }
    for (int fd : {m_cancel[0], m_cancel[1], m_done[0], m_done[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  WithdrawWatch(const WithdrawWatch&) = delete;
  WithdrawWatch& operator=(const WithdrawWatch&) = delete;

  // The prompter's cancel descriptor; -1 when no watch could be made.
  int CancelFd() const { return m_thread.joinable() ? m_cancel[0] : -1; }
  bool Withdrawn() const { return m_withdrawn; }

 private:
  int m_cancel[2] = {-1, -1};
  int m_done[2] = {-1, -1};
  std::atomic<bool> m_withdrawn{false};
  std::thread m_thread;
};

int SecondsLeft(long long deadlineMs) {
  // Rounds up to whole seconds: 1500 ms left gives 2. At or past the deadline the result is still
  // 1.
  long long left = (deadlineMs - TickMs() + 999) / 1000;
  return left < 1 ? 1 : int(left);
}

}  // namespace

std::string CTerminalPrompter::Ask(const WindowRequest& request, long long deadlineMs,
                                   int cancelFd) {
  return AskOnTerminal(m_fd, request, deadlineMs, cancelFd);
}

std::string CDesktopPrompter::Ask(const WindowRequest& request, long long deadlineMs,
                                  int cancelFd) {
  return AskOnDesktop(request, SecondsLeft(deadlineMs), nullptr, cancelFd);
}

CPopupNotifier::CPopupNotifier(std::string socketPath, IPrompter* prompter,
                               std::set<uid_t> allowedPeers, Log log)
    : m_socketPath(std::move(socketPath)),
      m_prompter(prompter),
      m_allowedPeers(std::move(allowedPeers)),
      m_log(std::move(log)) {
  if (pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
}

CPopupNotifier::~CPopupNotifier() {
  // Stopping first cancels the open prompt and ends the waits for a turn, so joining the workers
  // does not last until their deadlines.
  Stop();
  Reap(true);
  if (m_listenFd >= 0) {
    close(m_listenFd);
    // Only the socket this notifier made: a newer notifier may have replaced it.
    struct stat st {};
    if (lstat(m_socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_ino == m_socketInode) {
      unlink(m_socketPath.c_str());
    }
  }
  for (int fd : m_stopPipe) {
    if (fd >= 0) close(fd);
  }
}

cg::Status CPopupNotifier::Listen() {
  struct sockaddr_un address {};
  if (!FillAddress(m_socketPath, &address)) {
    return cg::Status::InvalidArgument("the socket path \"" + m_socketPath +
                                       "\" is empty or too long");
  }
  if (m_stopPipe[0] < 0) {
    return cg::Status::IoError(ErrnoText("cannot make the stop pipe"));
  }
  const std::string folder = cg::platform::DirName(m_socketPath);
  // Mode 0700 applies to folders created here.
  if (!folder.empty() && !cg::platform::MakeDirs(folder, 0700)) {
    return cg::Status::IoError(ErrnoText("cannot create " + folder));
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as something other than a socket
  // and is refused, not followed.
  if (lstat(m_socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return cg::Status::InvalidArgument(m_socketPath + " exists and is not a socket");
    }
    if (SomeoneListens(address)) {
      return cg::Status::Unavailable("a notifier already listens on " + m_socketPath);
    }
    // bind fails on an existing path, so the stale socket has to go first.
    unlink(m_socketPath.c_str());
  }
  m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The steps run in order and stop at the first failure. bind creates the file with a mode shaped
  // by the umask, so chmod follows it; 0666 lets other accounts connect, and Serve then decides by
  // the peer's account. The final lstat supplies the inode by which the destructor recognises its
  // own socket.
  if (m_listenFd < 0 ||
      bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(m_socketPath.c_str(), 0666) != 0 || listen(m_listenFd, kMaxWaitingWindows) != 0 ||
      lstat(m_socketPath.c_str(), &st) != 0) {
    // The message is built before close, which could change errno.
    cg::Status failed = cg::Status::IoError(ErrnoText("cannot listen on " + m_socketPath));
    if (m_listenFd >= 0) close(m_listenFd);
    m_listenFd = -1;
    return failed;
  }
  m_socketInode = st.st_ino;
  return cg::Status::Ok();
}

void CPopupNotifier::Stop() {
  // Set before the pipe is written, so a thread woken by the pipe finds the flag already true.
  m_stopping = true;
  if (m_stopPipe[1] >= 0) {
    ssize_t ignored = write(m_stopPipe[1], "x", 1);  // async-signal-safe; the pipe is never drained
    (void)ignored;
  }
}

void CPopupNotifier::Reap(bool all) {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    // A worker sets done as its last step, so joining it here hardly waits; with `all`, the join
    // waits for workers still busy.
    if (all || (*it)->done) {
      (*it)->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPopupNotifier::Serve() {
  if (m_listenFd < 0) return;
  while (!m_stopping) {
    struct pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // The one-second limit lets finished workers be reaped even when no new window arrives.
    int ready = poll(p, 2, 1000);
    Reap(false);
    if (ready < 0 && errno != EINTR) {
      m_log(ErrnoText("the notifier socket failed"));
      break;
    }
    // On a stop, continue leads back to the loop condition, which then ends the loop.
    if (ready <= 0 || (p[1].revents & POLLIN) != 0) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::optional<uid_t> peer = PeerAccount(fd);
    // A peer whose account cannot be determined is refused like one that is not on the list.
    if (!peer || m_allowedPeers.count(*peer) == 0) {
      m_log("refused a window from account " + (peer ? std::to_string(*peer) : std::string("?")));
      close(fd);
      continue;
    }
    // Counts every worker not yet reaped, including the one whose window is being shown.
    if (m_workers.size() >= size_t(kMaxWaitingWindows)) {
      m_log("too many windows are waiting; one was refused");
      close(fd);
      continue;
    }
    auto worker = std::make_unique<Worker>();
    // The pointer stays valid when the unique_ptr moves into the vector, as the Worker itself does
    // not move. Reap joins the thread before destroying it.
    Worker* raw = worker.get();
    raw->thread = std::thread([this, fd, raw] {
      Answer(fd);
      close(fd);
      raw->done = true;
    });
    m_workers.push_back(std::move(worker));
  }
  // Also needed after the break above, where nobody has called Stop: without it the join would
  // wait for open prompts to run out.
  Stop();
  Reap(true);
}

void CPopupNotifier::Answer(int fd) {
  // Taken before the request is read, so the reading time counts against the window's timeout.
  const long long arrival = TickMs();
  std::optional<std::string> line = ReadLine(fd, arrival + kRequestWaitMs);
  int timeoutSeconds = 0;
  std::optional<WindowRequest> request =
      line ? DecodeRequest(*line, &timeoutSeconds) : std::nullopt;
  if (!request) {
    m_log("a connection sent no well-formed window");
    return;
  }
  // The time spent waiting for a turn counts too: with a 60-second timeout, a window that queues
  // for 20 seconds leaves the user about 40.
  const long long deadline = arrival + static_cast<long long>(timeoutSeconds) * 1000;
  std::unique_lock<std::timed_mutex> turn(m_promptLock, std::defer_lock);
  // Waits in slices of 200 ms, so a stop, the deadline or a peer that hung up is noticed while
  // another window holds the prompt.
  while (!m_stopping && TickMs() < deadline && !turn.owns_lock()) {
    turn.try_lock_for(std::chrono::milliseconds(200));
    if (PeerGone(fd)) return;  // its library stopped waiting: nobody to answer
  }
  std::string answer;
  bool withdrawn = false;
  if (turn.owns_lock() && !m_stopping) {
    WithdrawWatch watch(fd, m_stopPipe[0]);
    // Without a watch the stop pipe serves as the cancel descriptor: stopping still ends the
    // prompt, but a withdrawal goes unnoticed.
    answer = m_prompter->Ask(*request, deadline,
                             watch.CancelFd() >= 0 ? watch.CancelFd() : m_stopPipe[0]);
    withdrawn = watch.Withdrawn();
  } else {
    answer = TimedOutAnswer(request->windowType);
  }
  // Released before the answer is written, so the next window need not wait for this peer to read.
  if (turn.owns_lock()) turn.unlock();
  if (withdrawn) {
    m_log("window type " + std::to_string(request->windowType) + " for \"" + request->fileName +
          "\" closed: its library withdrew it");
    return;
  }
  m_log("window type " + std::to_string(request->windowType) + " for \"" + request->fileName +
        "\" answered" + AnswerOutcome(request->windowType, answer));
  WriteAll(fd, EncodeAnswer(answer));
}

}  // namespace noticewinui

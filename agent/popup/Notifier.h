// CPopupNotifier: the per-user notifier behind `dlpagent notifier`. It runs in the user's desktop
// or terminal session, listens on the notifier socket (NotifierProtocol.h) and asks the user, one
// window at a time, through a prompter: a desktop dialog or the controlling terminal.
//
// Windows that arrive while another is open wait their turn; a window still waiting when its own
// timeout has passed answers as timed out, and one whose library has hung up is dropped unasked;
// an open window closes, answering nothing, when its library withdraws it (NotifierProtocol.h).
// At most kMaxWaitingWindows connections are served at once; more are closed (the library then
// falls back). Stop() is safe from a signal handler: open prompts end as timed out, every
// connection is answered or closed, and the socket is removed.
#ifndef NOTICEWINUI_NOTIFIER_H_
#define NOTICEWINUI_NOTIFIER_H_

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "PopupAnswers.h"
#include "base/Status.h"

namespace noticewinui {

inline constexpr int kMaxWaitingWindows = 32;
// How long a connection may take to send its request.
inline constexpr int kRequestWaitMs = 5000;

// Asks the user for the answer of one window (PopupAnswers.h).
class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // Answers by `deadlineMs` (TickMs()); a readable `cancelFd` ends the question as timed out.
  virtual std::string Ask(const WindowRequest& request, long long deadlineMs, int cancelFd) = 0;
};

// Asks on a terminal opened for reading and writing (not owned).
class CTerminalPrompter : public IPrompter {
 public:
  explicit CTerminalPrompter(int terminalFd) : m_fd(terminalFd) {}
  std::string Ask(const WindowRequest& request, long long deadlineMs, int cancelFd) override;

 private:
  int m_fd;
};

// Asks with a desktop dialog (DesktopPrompt.h).
class CDesktopPrompter : public IPrompter {
 public:
  std::string Ask(const WindowRequest& request, long long deadlineMs, int cancelFd) override;
};

class CPopupNotifier {
 public:
  using Log = std::function<void(const std::string&)>;

  // `allowedPeers`: the accounts whose windows it shows.
  CPopupNotifier(std::string socketPath, IPrompter* prompter, std::set<uid_t> allowedPeers,
                 Log log);
  ~CPopupNotifier();
  CPopupNotifier(const CPopupNotifier&) = delete;
  CPopupNotifier& operator=(const CPopupNotifier&) = delete;

  // Binds the socket (mode 0666: both ends check who is on the other side), making its folder
  // (0700) when missing. Refuses a path that is not a socket and a socket another notifier still
  // listens on; a stale socket is replaced. Answers why it cannot listen.
  cg::Status Listen();
  // Serves windows until Stop().
  void Serve();
  void Stop();

 private:
  void Answer(int fd);
  void Reap(bool all);

  std::string m_socketPath;
  IPrompter* m_prompter;
  std::set<uid_t> m_allowedPeers;
  Log m_log;
  int m_listenFd = -1;
  ino_t m_socketInode = 0;
  int m_stopPipe[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::timed_mutex m_promptLock;  // one window at a time

  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<std::unique_ptr<Worker>> m_workers;  // Serve()'s thread only
};

}  // namespace noticewinui

#endif  // NOTICEWINUI_NOTIFIER_H_

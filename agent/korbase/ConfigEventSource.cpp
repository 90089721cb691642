/*
 * Watches the folder of the configuration file with inotify on a background thread and tells
 * observers which keys changed. Init opens the descriptors, sets the watch, takes a first snapshot
 * and starts the thread. The thread drains events, lets a burst settle, reloads the store,
 * compares the result with the last snapshot and calls the observers of each differing key. One
 * mutex guards starting and stopping, another the subscriptions; the second is not held while
 * observers are called. Shutdown raises the stop flag and writes to an eventfd that the thread
 * polls.
 */
#include "ConfigEventSource.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "LogSink.h"
#include "Objects.h"
#include "Text.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

constexpr int kSettleQuietMs = 50;
constexpr int kSettleMaxMs = 500;
constexpr int kRetryWatchMs = 1000;
// Covers writing in place (IN_CLOSE_WRITE) and replacing by rename (IN_MOVED_TO). A watch on the
// file itself would stay with the old inode after a rename, so the folder is watched.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t kFolderEvents = kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// The comparison runs both ways to catch removed and added keys: from {a=1, b=2} to {a=1, c=3} the
// first pass finds b, the second c. Section names are dropped, so a key changed in two sections
// appears once.
std::set<std::string> ChangedKeys(const IniSections& before, const IniSections& after) {
  std::set<std::string> changed;
  auto keysOnlyIn = [&changed](const IniSections& a, const IniSections& b) {
    for (const auto& [section, keys] : a) {
      auto other = b.find(section);
      for (const auto& [key, value] : keys) {
        if (other == b.end()) {
          changed.insert(key);
          continue;
        }
        auto v = other->second.find(key);
        if (v == other->second.end() || v->second != value) changed.insert(key);
      }
    }
  };
  keysOnlyIn(before, after);
  keysOnlyIn(after, before);
  return changed;
}

CConfigEventSource::CConfigEventSource(std::shared_ptr<CConfigStore> store)
    : m_store(std::move(store)),
      m_folder(cg::platform::DirName(m_store->Path())),
      m_fileName(cg::platform::BaseName(m_store->Path())) {}

CConfigEventSource::~CConfigEventSource() { Shutdown(); }

Base::KORRESULT CConfigEventSource::Init() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_shutdown) return Base::KOR_E_FAIL;
  if (m_thread.joinable()) return Base::KOR_OK;
  m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_inotify < 0 || m_wake < 0) {
    FrameworkLog(std::string("KORBase::config watch unavailable: ") + std::strerror(errno));
    if (m_inotify >= 0) close(m_inotify);
    if (m_wake >= 0) close(m_wake);
    m_inotify = m_wake = -1;
    return Base::KOR_E_FAIL;
  }
  // The watch is set before the snapshot is taken: a change in between leaves an event in the
  // queue, while in the opposite order it could be missed.
  AddWatch();  // a missing folder is looked for again by the thread
  m_lastSeen = m_store->Reload();
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FrameworkLog(std::string("KORBase::config watch thread not started: ") + e.what());
    close(m_inotify);
    close(m_wake);
    m_inotify = m_wake = m_watch = -1;
    return Base::KOR_E_FAIL;
  }
  return Base::KOR_OK;
}

bool CConfigEventSource::AddWatch() {
  m_watch = inotify_add_watch(m_inotify, m_folder.c_str(), kFolderEvents);
  return m_watch >= 0;
}

Base::KORRESULT CConfigEventSource::Subscribe(const char16_t* key,
                                              NsCommonConfig::IEventObserver* observer) {
  if (key == nullptr || observer == nullptr) return Base::KOR_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_subMutex);
  if (m_closed) return Base::KOR_E_FAIL;
  std::vector<ObserverRef>& list = m_subscriptions[ToUtf8(key)];
  for (const ObserverRef& held : list) {
    // A repeated subscription succeeds without a second entry, so a single Unsubscribe is enough
    // to end it.
    if (held.get() == observer) return Base::KOR_OK;
  }
  observer->AddRef();
  list.emplace_back(observer);
  return Base::KOR_OK;
}

Base::KORRESULT CConfigEventSource::Unsubscribe(const char16_t* key,
                                                NsCommonConfig::IEventObserver* observer) {
  if (key == nullptr || observer == nullptr) return Base::KOR_E_INVALIDARG;
  ObserverRef released;  // released after the lock: its destructor may call back into us
  {
    std::lock_guard<std::mutex> lock(m_subMutex);
    auto it = m_subscriptions.find(ToUtf8(key));
    if (it == m_subscriptions.end()) return Base::KOR_E_INVALIDARG;
    for (auto held = it->second.begin(); held != it->second.end(); ++held) {
      if (held->get() == observer) {
        released = std::move(*held);
        it->second.erase(held);
        if (it->second.empty()) m_subscriptions.erase(it);
        break;
      }
    }
  }
  return released ? Base::KOR_OK : Base::KOR_E_INVALIDARG;
}

void CConfigEventSource::Shutdown() {
  std::thread thread;
  int inotifyFd, wakeFd;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    m_stopping = true;
    // Thread and descriptors move into locals, so a later call, such as the destructor's after an
    // explicit Shutdown, finds nothing to join or close.
    thread = std::move(m_thread);
    inotifyFd = m_inotify;
    wakeFd = m_wake;
    m_inotify = m_wake = -1;
  }
  bool joined = true;
  if (thread.joinable()) {
    uint64_t one = 1;
    while (write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopping from an observer's call: the process is ending
      joined = false;
    } else {
      thread.join();
    }
  }
  if (joined) {
    if (inotifyFd >= 0) close(inotifyFd);
    if (wakeFd >= 0) close(wakeFd);
  }
  std::map<std::string, std::vector<ObserverRef>> released;
  {
    std::lock_guard<std::mutex> lock(m_subMutex);
    // Set under the same lock as the swap, so no Subscribe can add an observer after the map has
    // been emptied for release.
    m_closed = true;
    released.swap(m_subscriptions);
  }
  for (auto& [key, observers] : released) {
    for (ObserverRef& observer : observers) ReleaseForeign(observer);
  }
}

bool CConfigEventSource::DrainEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool relevant = false;
  for (;;) {
    ssize_t n = read(m_inotify, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: drained
    for (char* p = buffer; p < buffer + n;) {
      const inotify_event* ev = reinterpret_cast<const inotify_event*>(p);
      // Records vary in length: the header is followed by ev->len bytes of padded name.
      p += sizeof(inotify_event) + ev->len;
      // The kernel has dropped events, so a change is assumed. This test must precede the watch
      // check, as an overflow record carries descriptor -1.
      if (ev->mask & IN_Q_OVERFLOW) {
        relevant = true;
        continue;
      }
      if (ev->wd != m_watch || m_watch < 0) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A watch follows the folder's inode, even to a new name. It is removed so that Run can
        // set a new one on the configured path.
        inotify_rm_watch(m_inotify, m_watch);
        m_watch = -1;
        relevant = true;
      } else if (ev->mask & IN_IGNORED) {
        m_watch = -1;
        relevant = true;
      } else if (ev->len > 0 && (ev->mask & kFileEvents) && m_fileName == ev->name) {
        relevant = true;
      }
    }
  }
  return relevant;
}

// Each event restarts the 50 ms quiet wait, within 500 ms overall: events at 0, 30 and 60 ms end
// it at about 110 ms. False means that the wake descriptor was signalled and nothing should be
// delivered.
bool CConfigEventSource::Settle() {
  const int64_t deadline = NowMs() + kSettleMaxMs;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return true;
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    int rc = poll(fds, 2, int(std::min<int64_t>(left, kSettleQuietMs)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return true;
    if (fds[0].revents != 0) return false;
    if (rc == 0) return true;  // quiet
    // The result is not needed, since a reload is already due.
    DrainEvents();
  }
}

void CConfigEventSource::Run() {
  while (!m_stopping) {
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    // Without a watch no folder event can arrive, so the poll ends after a second to try AddWatch
    // again.
    int rc = poll(fds, 2, m_watch < 0 ? kRetryWatchMs : -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      FrameworkLog(std::string("KORBase::config watch stopped: ") + std::strerror(errno));
      return;
    }
    if (fds[0].revents != 0) return;
    bool relevant = false;
    if (m_watch < 0 && AddWatch()) relevant = true;  // the folder is back: the file may differ
    // DrainEvents stands first so that it runs even when relevant is already true; skipped events
    // would stay queued.
    if (fds[1].revents & POLLIN) relevant = DrainEvents() || relevant;
    if (!relevant) continue;
    if (!Settle()) return;
    Deliver();
  }
}

void CConfigEventSource::Deliver() {
  ConfigSnapshot now = m_store->Reload();
  // A burst that ends with the old values gives an empty set, and no observer is called.
  std::set<std::string> changed = ChangedKeys(*m_lastSeen, *now);
  m_lastSeen = now;
  for (const std::string& key : changed) {
    std::vector<ObserverRef> observers;
    {
      std::lock_guard<std::mutex> lock(m_subMutex);
      auto it = m_subscriptions.find(key);
      if (it == m_subscriptions.end()) continue;
      // Copied so that the calls run without the lock and OnChange may subscribe or unsubscribe.
      // An observer removed meanwhile can still receive this call.
      observers = it->second;
    }
    std::u16string key16 = ToUtf16(key);
    for (const ObserverRef& observer : observers) {
      if (m_stopping) return;
      // An exception that left the thread's function would terminate the process.
      try {
        observer->OnChange(key16.c_str(), 0);
      } catch (...) {
        FrameworkLog("KORBase::an observer of " + key + " threw an exception.");
      }
    }
  }
}

}  // namespace korbase

// The change-event source of the common configuration.
//
// Init starts one notification thread that watches the configuration folder with inotify for
// the configuration file's name (IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE, IN_DELETE, IN_MOVED_FROM:
// editors and tools replace the file by rename as often as they rewrite it). After an event the
// thread lets the burst settle (50 ms without events, at most 500 ms), parses the file again and
// compares every key of every section with the content it saw last; each key name whose value
// changed, appeared or disappeared in any section is reported once, by calling OnChange(key, 0) of
// every observer subscribed to that key, in key order, on the notification thread. A folder that
// is missing or replaced is looked for again every second.
//
// Subscriptions hold a reference to the observer until Unsubscribe or Shutdown. Shutdown (run
// when the library is unloaded or the process ends) wakes the thread through an eventfd, joins it
// and releases the observers; afterwards Init and Subscribe answer KOR_E_FAIL.
#ifndef KORBASE_CONFIGEVENTSOURCE_H_
#define KORBASE_CONFIGEVENTSOURCE_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigStore.h"
#include "kor/KORModules.h"

namespace korbase {

// The key names whose value differs between two contents (in any section).
std::set<std::string> ChangedKeys(const IniSections& before, const IniSections& after);

class CConfigEventSource
    : public Base::CKORObjectImpl<CConfigEventSource, NsCommonConfig::IConfigEventSource,
                                  NsCommonConfig::IID_IConfigEventSource> {
 public:
  explicit CConfigEventSource(std::shared_ptr<CConfigStore> store);
  ~CConfigEventSource() override;

  // 0 when the thread runs (also when it already ran); KOR_E_FAIL when inotify is unavailable or
  // after Shutdown. The content at the first Init is the base of the first comparison.
  Base::KORRESULT Init() override;
  // 0 (also for a repeated subscription of the same observer to the same key); KOR_E_INVALIDARG
  // for a null key or observer; KOR_E_FAIL after Shutdown.
  Base::KORRESULT Subscribe(const char16_t* key, NsCommonConfig::IEventObserver* observer) override;
  // 0; KOR_E_INVALIDARG when the observer is not subscribed to the key.
  Base::KORRESULT Unsubscribe(const char16_t* key,
                              NsCommonConfig::IEventObserver* observer) override;

  // Stops the thread for good and releases every observer. Safe to call more than once and from
  // any thread (on the notification thread itself the thread is left to end with the process).
  void Shutdown();

 private:
  using ObserverRef = Base::SmartPtr<NsCommonConfig::IEventObserver>;

  void Run();
  bool AddWatch();
  bool DrainEvents();  // true when an event concerns the configuration file
  bool Settle();       // false when woken to stop
  void Deliver();

  const std::shared_ptr<CConfigStore> m_store;
  const std::string m_folder;
  const std::string m_fileName;

  std::mutex m_mutex;  // guards the thread, the descriptors and m_shutdown
  std::thread m_thread;
  bool m_shutdown = false;
  int m_inotify = -1;
  int m_wake = -1;
  std::atomic<bool> m_stopping{false};

  // Touched only by the notification thread once it runs.
  int m_watch = -1;
  ConfigSnapshot m_lastSeen;

  std::mutex m_subMutex;  // guards the two below
  bool m_closed = false;  // set by Shutdown
  std::map<std::string, std::vector<ObserverRef>> m_subscriptions;
};

}  // namespace korbase

#endif  // KORBASE_CONFIGEVENTSOURCE_H_

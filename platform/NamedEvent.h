// A named auto-reset event (what Windows creates with CreateEvent and a name) on a POSIX named
// semaphore whose value never exceeds 1.
//
// Names: as for shared-memory sections (SharedMemory.h), "/" + the configured prefix + the name
// with '\' and '/' turned into '_'. A semaphore created here has mode 0600. Unlike a Windows event,
// a POSIX semaphore outlives its last handle: the object that created it removes the name again
// when it is destroyed, so it lasts as long as its creator, as the Windows event lasts while a
// handle is open.
//
// Threads: Set and Wait may be called from any thread at once.
#ifndef CG_PLATFORM_NAMEDEVENT_H_
#define CG_PLATFORM_NAMEDEVENT_H_

#include <semaphore.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace cg::platform {

class NamedEvent {
 public:
  // Creates the event, non-signalled unless `initiallySet`, or opens it when it exists (its state
  // is then kept). Answers null on failure and sets the thread's last error.
  static std::unique_ptr<NamedEvent> CreateOrOpen(std::string_view name, bool initiallySet = false);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Signals the event; a signalled event stays signalled (one waiter takes it).
  void Set();
  // Answers true when the event was signalled within `timeout`; it is then reset.
  bool Wait(std::chrono::milliseconds timeout);

  bool created() const { return m_bCreated; }
  const std::string& objectName() const { return m_strName; }

 private:
  NamedEvent(sem_t* semaphore, std::string name, bool created)
      : m_pSemaphore(semaphore), m_strName(std::move(name)), m_bCreated(created) {}

  sem_t* m_pSemaphore;
  std::string m_strName;
  bool m_bCreated;
};

}  // namespace cg::platform

#endif  // CG_PLATFORM_NAMEDEVENT_H_

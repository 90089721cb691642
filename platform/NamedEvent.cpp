#include "platform/NamedEvent.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/LastError.h"
#include "platform/SharedMemory.h"

namespace cg::platform {

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(std::string_view name, bool initiallySet) {
  const std::string object = SharedMemoryObjectName(name);
  if (object.empty()) {
    SetLastError(EINVAL);
    return nullptr;
  }
  bool created = true;
  sem_t* semaphore =
      sem_open(object.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, initiallySet ? 1u : 0u);
  if (semaphore == SEM_FAILED && errno == EEXIST) {
    created = false;
    semaphore = sem_open(object.c_str(), 0);
  }
  if (semaphore == SEM_FAILED) {
    SetLastError(uint32_t(errno));
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(semaphore, object, created));
}

NamedEvent::~NamedEvent() {
  sem_close(m_pSemaphore);
  if (m_bCreated) sem_unlink(m_strName.c_str());
}

void NamedEvent::Set() {
  // At most one pending signal: a set event is not set twice. Two racing setters may both post;
  // the extra signal is taken by the next wait, as a second Set after a Wait would be.
  int value = 0;
  if (sem_getvalue(m_pSemaphore, &value) == 0 && value > 0) return;
  sem_post(m_pSemaphore);
}

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  deadline.tv_sec += time_t(ms / 1000);
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(m_pSemaphore, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace cg::platform

// An unnamed event: manual-reset or auto-reset, as Windows events are. Thread-safe.
#ifndef CG_PLATFORM_EVENT_H_
#define CG_PLATFORM_EVENT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cg::platform {

class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false)
      : manualReset_(manualReset), set_(initiallySet) {}

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    if (manualReset_) {
      cv_.notify_all();
    } else {
      cv_.notify_one();
    }
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // Answers true when the event was set within `timeout`; an auto-reset event is reset again.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
    if (!manualReset_) set_ = false;
    return true;
  }

 private:
  const bool manualReset_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

}  // namespace cg::platform

#endif  // CG_PLATFORM_EVENT_H_

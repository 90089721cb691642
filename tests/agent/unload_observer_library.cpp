// A library of its own that subscribes an observer to the framework's configuration events, so
// that a test can unload it before the framework.
#include "kor/KORModules.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class LibraryObserver : public NsCommonConfig::DefaultEventObserverImpl<LibraryObserver> {
 public:
  int32_t OnChange(const char16_t*, uint32_t) override { return 0; }
};

}  // namespace

KOR_EXPORT Base::KORRESULT SubscribeLibraryObserver(NsCommonConfig::IConfigEventSource* source) {
  LibraryObserver* observer = new LibraryObserver;
#if defined(__SANITIZE_ADDRESS__)
  // Once this library is gone the framework drops its reference without a call: the object is
  // left behind on purpose.
  __lsan_ignore_object(observer);
#endif
  Base::KORRESULT result = source->Subscribe(u"user_infos_staff_id", observer);
  observer->Release();
  return result;
}

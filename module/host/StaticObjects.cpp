// The process-wide objects in their construction order, and the load-time notifier that runs the
// attach sequence once all of them exist (and the detach sequence before any of them goes).
#include "host/StaticObjects.h"

#include "host/Exports.h"
#include "host/Lifecycle.h"

namespace cg::host {
namespace {

CommandDispatcher g_dispatcher;
RpcServerHost g_rpcServer(u"DlpHostData", &g_dispatcher);

// Defined last: constructed after, destroyed before, every object above.
struct LoadNotifier {
  LoadNotifier() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
  ~LoadNotifier() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};
LoadNotifier g_loadNotifier;

}  // namespace

CommandDispatcher& Dispatcher() { return g_dispatcher; }
RpcServerHost& RpcServer() { return g_rpcServer; }

}  // namespace cg::host

CG_EXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reserved;
  switch (reason) {
    case DLL_PROCESS_ATTACH: cg::host::AttachSequence(); break;
    case DLL_PROCESS_DETACH: cg::host::DetachSequence(); break;
    default: break;  // thread notifications: nothing to do
  }
  return 1;
}

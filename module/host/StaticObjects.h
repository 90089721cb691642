// The module's process-wide objects, constructed before the attach notification and destroyed at
// process exit (or unload), all in one translation unit so that their order is fixed.
#ifndef CG_HOST_STATICOBJECTS_H_
#define CG_HOST_STATICOBJECTS_H_

#include "host/CommandDispatcher.h"
#include "host/rpc/RpcServerHost.h"

namespace cg::host {

CommandDispatcher& Dispatcher();
RpcServerHost& RpcServer();

}  // namespace cg::host

#endif  // CG_HOST_STATICOBJECTS_H_

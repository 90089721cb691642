// Whether this host actually serves: a host started on a tree whose socket another host holds, or
// whose run-time folder it cannot use, must not stay up looking healthy while no hook reaches it.
// The check asks the socket itself: who answers a connection there (SO_PEERCRED of the listening
// process) is the host that serves the tree.
#ifndef CG_TOOLS_DLPHOSTDATA_SERVINGCHECK_H_
#define CG_TOOLS_DLPHOSTDATA_SERVINGCHECK_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace cg::hostdata {

// The process that listens on the Unix socket at `path`, or nothing when no one accepts there.
std::optional<pid_t> ListeningProcess(const std::string& path);

// Waits until this process listens on `path` (true), or `timeout` has passed (false).
bool WaitUntilWeListen(const std::string& path, std::chrono::milliseconds timeout);

// The last line of the log at `logPath` in which the RPC server says why it cannot serve
// ("[dlp][channelguard][rpc] cannot ..."), without its time and level; empty when there is none.
std::string LastServerFailure(const std::string& logPath);

}  // namespace cg::hostdata

#endif  // CG_TOOLS_DLPHOSTDATA_SERVINGCHECK_H_

// The server's report to the system event log, used when the endpoint socket cannot be created.
#ifndef CG_HOST_RPC_RPCEVENTREPORT_H_
#define CG_HOST_RPC_RPCEVENTREPORT_H_

#include <string>
#include <string_view>

namespace cg::host {

// Writes one error event under the source `serverName` with two strings: "<server> error: <n>"
// with the calling thread's last error (platform/LastError.h), at most 256 characters, and
// `message`. Thread-safe.
void ReportServerEvent(std::u16string_view serverName, std::string_view message);

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCEVENTREPORT_H_

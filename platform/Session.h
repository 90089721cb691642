// Terminal sessions: the session of a process (/proc/PID/sessionid, the audit session) and the
// active console's session (configured "console_session").
#ifndef CG_PLATFORM_SESSION_H_
#define CG_PLATFORM_SESSION_H_

#include <cstdint>
#include <sys/types.h>

namespace cg::platform {

inline constexpr uint32_t kInvalidSession = 0xFFFFFFFFu;

// Stores the session of `pid` and answers true; false when it cannot be read or the process has
// no session (the kernel's "unset" value, as for services started at boot): a Windows process
// always has one. $CG_SESSION_ID overrides the answer for tests.
bool ProcessIdToSessionId(pid_t pid, uint32_t* session);

// The active console's session, or kInvalidSession when none is configured.
uint32_t ActiveConsoleSessionId();

// The session whose object UUID a hook or tool in this process calls: the process's own, else the
// active console's, else 0.
uint32_t CallingSessionId();

}  // namespace cg::platform

#endif  // CG_PLATFORM_SESSION_H_

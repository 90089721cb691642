// Start-up and shut-down of the module inside the host process: what the attach and detach
// notifications do, and the pieces of it that tests call one by one.
#ifndef CG_HOST_LIFECYCLE_H_
#define CG_HOST_LIFECYCLE_H_

#include <cstdint>
#include <string>

namespace cg::host {

// The registry key and value of the debug-output switch.
inline constexpr const char* kDebugSwitchKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kDebugSwitchValue = "DlpDebug";

// Reads "DlpDebug": its lowest bit when it is a REG_DWORD, else 0. When the key cannot be opened,
// writes "vn=open read reg error\n" to the debugger output and answers 0.
uint32_t ReadDebugOutputSwitch();

// "FDA451D0-093F-4E55-A25A-50C81DFB07%02X" with the session number.
std::u16string FormatObjectUuid(uint32_t session);

// The session of the host process: its own, else the active console's, else 0.
uint32_t HostSessionId();

// The attach and detach sequences. REQUIRES: the process-wide objects are constructed.
void AttachSequence();
void DetachSequence();

}  // namespace cg::host

#endif  // CG_HOST_LIFECYCLE_H_

// Facts the attach sequence reads about the machine: the debug-output switch, the host's session
// and the object-UUID texts made from it.
#ifndef CG_HOST_STARTUPFACTS_H_
#define CG_HOST_STARTUPFACTS_H_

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

}  // namespace cg::host

#endif  // CG_HOST_STARTUPFACTS_H_

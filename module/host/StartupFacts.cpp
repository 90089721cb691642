/*
 * Gathers start-up values through the platform layer and formats the object UUID text; a registry
 * failure yields 0 instead of an error.
 */
#include "host/StartupFacts.h"

#include <unistd.h>

#include <cstdio>

#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "support/TextEncoding.h"

namespace cg::host {

uint32_t ReadDebugOutputSwitch() {
  platform::RegistryStore registry;
  if (registry.OpenKey(kDebugSwitchKey) != platform::RegStatus::kOk) {
    platform::OutputDebugText(std::string_view("vn=open read reg error\n"));
    return 0;
  }
  platform::RegistryValue value;
  if (registry.GetValue(kDebugSwitchKey, kDebugSwitchValue, &value) != platform::RegStatus::kOk ||
      value.type != platform::REG_DWORD) {
    return 0;
  }
  // RpcDebugLine compares the switch with 1, so 3 must give 1 and 2 gives 0.
  return value.dword & 1u;
}

std::u16string FormatObjectUuid(uint32_t session) {
  char text[80];
  // Session 10 ends the text in "070A".
  std::snprintf(text, sizeof(text), "FDA451D0-093F-4E55-A25A-50C81DFB07%02X", session);
  return Utf8ToUtf16(text);
}

uint32_t HostSessionId() { return platform::CallingSessionId(); }

}  // namespace cg::host

#include "host/Lifecycle.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/DebugSwitch.h"
#include "host/StaticObjects.h"
#include "platform/DebugOutput.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "support/Framework.h"
#include "support/Log.h"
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
  return value.dword & 1u;
}

std::u16string FormatObjectUuid(uint32_t session) {
  char text[80];
  std::snprintf(text, sizeof(text), "FDA451D0-093F-4E55-A25A-50C81DFB07%02X", session);
  return Utf8ToUtf16(text);
}

uint32_t HostSessionId() {
  uint32_t session = platform::kInvalidSession;
  if (!platform::ProcessIdToSessionId(getpid(), &session)) {
    session = platform::ActiveConsoleSessionId();
  }
  return session == platform::kInvalidSession ? 0 : session;
}

namespace {

// Loads the code-page hook library on English (United States) systems. Whether it loads is not
// checked; it stays loaded for the life of the process.
void LoadCodePageHook() {
  if (platform::GetSystemDefaultLangID() != 1033) return;
  std::u16string folder;
  if (!GetAgentFolder(&folder)) return;
  std::string path = platform::JoinPath(Utf16ToUtf8(folder), "hookbase\\x86\\vnconvertengbk.so");
  platform::LoadModule(path);
}

}  // namespace

void AttachSequence() {
  SetDebugOutputSwitch(ReadDebugOutputSwitch());
  BindFrameworkLogger();
  LogLine(kLogRoutine, std::u16string_view(u"[dlp][chanelguard] dlphostdata loaded channelguardmod."));
  Dispatcher().CreateControllers();
  RpcServer().AddObjectUuid(FormatObjectUuid(HostSessionId()));
  RpcServer().AddObjectUuid(FormatObjectUuid(0));
  RpcServer().Start();
  LoadCodePageHook();
}

void DetachSequence() {
  Dispatcher().Stop();
  LogLine(kLogRoutine,
          std::u16string_view(u"[dlp][chanelguard] dlphostdata unloaded channelguardmod."));
  // Windows ends a process's other threads before the last detach; here the library's code is
  // unmapped at unload, so no call may still run inside it: the server stops and waits for them.
  RpcServer().Stop();
}

}  // namespace cg::host

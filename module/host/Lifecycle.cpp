#include "host/Lifecycle.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/rpc/DebugSwitch.h"
#include "host/Leftovers.h"
#include "host/StartupFacts.h"
#include "host/StaticObjects.h"
#include "incident/Reporting.h"
#include "platform/Config.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "policy/PolicyEngine.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/PopupLibrary.h"
#include "support/TextEncoding.h"

namespace cg::host {

namespace {

// Loads the code-page hook library on English (United States) systems. Whether it loads is not
// checked; it stays loaded for the life of the process.
void LoadCodePageHook() {
  if (platform::GetSystemDefaultLangID() != 1033) return;
  std::u16string folder;
  if (!GetAgentFolder(&folder)) return;
  std::string path = platform::JoinPath(Utf16ToUtf8(folder), "hookbase\\x86\\vnconvertengbk.so");
  // Loaded for the hook it installs; a missing one leaves the code page as it is.
  (void)platform::LoadModule(path);
}

// The server's limits, with "[rpc] connections_per_account" of agent.conf: how many connections
// one account may hold open (1 to 4096; absent or not such a number: 64).
RpcServerLimits ServerLimits() {
  RpcServerLimits limits;
  const std::string text = Utf16ToUtf8(CommonConfigString(u"rpc", u"connections_per_account"));
  if (text.empty()) return limits;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end != nullptr && *end == '\0' && text.find_first_not_of("0123456789") == std::string::npos &&
      value >= 1 && value <= limits.maxConnections) {
    limits.maxConnectionsPerAccount = uint32_t(value);
  } else {
    LogLine(kLogFailure, "[dlp][channelguard][rpc] connections_per_account \"" + text +
                             "\" is not a number from 1 to 4096; " +
                             std::to_string(limits.maxConnectionsPerAccount) + " is used.");
  }
  return limits;
}

}  // namespace

void AttachSequence() {
  const std::time_t started = std::time(nullptr);
  SetDebugOutputSwitch(ReadDebugOutputSwitch());
  SetLogProtectedTextsInFull(DebugOutputSwitch() == 1);
  BindFrameworkLogger();
  BindEngineLog();
  LogLine(kLogRoutine,
          std::u16string_view(u"[dlp][chanelguard] dlphostdata loaded channelguardmod."));
  Dispatcher().CreateControllers();
  // The last good policy is in force before the first call can arrive.
  Dispatcher().UsePolicyState(platform::JoinPath(platform::Config().stateDir, "policy"));
  RpcServer().AddObjectUuid(FormatObjectUuid(HostSessionId()));
  RpcServer().AddObjectUuid(FormatObjectUuid(0));
  RpcServer().SetLimits(ServerLimits());
  RpcServer().SetCallsCutHook(&CloseOpenPopupWindows);
  RpcServer().Start();
  // Once this host serves its tree, what an earlier run left is nobody's: it goes.
  if (RpcServer().WaitUntilListening(std::chrono::seconds(5))) RemoveLeftoversOfEarlierRun(started);
  LoadCodePageHook();
}

void StopSequence() {
  Dispatcher().Stop();
  // Windows ends a process's other threads before the last detach; here the library's code is
  // unmapped at unload, so no call may still run inside it: the server stops and waits for them,
  // once their callers are cut off closing the windows still open (they answer as timed out).
  RpcServer().Stop();
}

void DetachSequence() {
  Dispatcher().Stop();
  LogLine(kLogRoutine,
          std::u16string_view(u"[dlp][chanelguard] dlphostdata unloaded channelguardmod."));
  // Already done when the host called StopServing before the unload.
  RpcServer().Stop();
  // The notices of the last commands are posted, and their lines written, while the logger is
  // still bound.
  StopPostingNotices();
  UnbindEngineLog();
  // The last line is written: the logger goes back to the framework, which unloads after us.
  UnbindFrameworkLogger();
}

}  // namespace cg::host

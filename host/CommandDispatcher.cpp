/*
 * Routes one numbered command with its two input buffers to the code that handles it. A policy
 * command loads its text into the policy store; print, file access, burn, IM, file dispatch and
 * Outlook commands are logged and passed to a controller, which fills the reply itself. The
 * controllers point to that same store, so a policy loaded after they were made reaches them
 * through it. AttachSequence calls CreateControllers before it starts the RPC server, so the
 * controllers exist when the first call comes in.
 */
#include "host/CommandDispatcher.h"

#include "channels/FileAccessCtrl.h"
#include "channels/FileScanCtrl.h"
#include "channels/IMControl.h"
#include "channels/OutlookExchange.h"
#include "channels/PrintContrl.h"
#include "platform/Conversion.h"
#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg::host {
namespace {

struct Route {
  uint32_t command;
  const char16_t* line;
};

// The routed commands and the line each logs before its controller runs.
constexpr Route kRoutes[] = {
    {kCommandPrint, u"[dlp][channelguard] DLPHostDataAccess command id: print."},
    {kCommandFileAccess, u"[dlp][channelguard] DLPHostDataAccess command id: fileacess/burnctrl."},
    {kCommandBurn, u"[dlp][channelguard] DLPHostDataAccess command id: fileacess/burnctrl."},
    {kCommandIM, u"[dlp][channelguard] DLPHostDataAccess command id: IM."},
    {kCommandFileDispatch, u"[dlp][channelguard] DLPHostDataAccess command id: filedispatch."},
    {kCommandOutlook, u"[dlp][channelguard] DLPHostDataAccess command id: outlook."},
};

}  // namespace

CommandDispatcher::CommandDispatcher() = default;

// Controllers live until the process ends; the store drops its references with the dispatcher.
CommandDispatcher::~CommandDispatcher() = default;

void CommandDispatcher::CreateControllers() {
  // The fixed order: print, file access, Outlook, instant messaging, file dispatch; then the
  // Outlook controller's one-time initialisation.
  m_pPrintCtrl = Own(std::make_unique<CPrintContrl>(&m_policyStore));
  // One controller serves both the file access and the burn command; it gets the command number in
  // HandleCommand to tell them apart.
  m_pFileAccessCtrl = Own(std::make_unique<CFileAccessCtrl>(&m_policyStore));
  auto outlook = std::make_unique<COutlookExchange>(&m_policyStore);
  // Init is called through the concrete type, so this pointer is taken before the move, which
  // leaves `outlook` empty.
  COutlookExchange* outlookCtrl = outlook.get();
  m_pOutlookCtrl = Own(std::move(outlook));
  m_pIMCtrl = Own(std::make_unique<CIMControl>(&m_policyStore));
  m_pFileScanCtrl = Own(std::make_unique<CFileScanCtrl>(&m_policyStore));
  outlookCtrl->Init();
}

// Takes ownership and answers a borrowed pointer. It stays valid when the vector grows, because
// growth moves the unique_ptrs and not the controllers they hold.
CBaseCtrl* CommandDispatcher::Own(std::unique_ptr<CBaseCtrl> controller) {
  m_ownedControllers.push_back(std::move(controller));
  return m_ownedControllers.back().get();
}

// Answers null for the policy command and for unknown numbers; Dispatch tests for that before the
// call.
CBaseCtrl* CommandDispatcher::ControllerFor(uint32_t command) const {
  switch (command) {
    case kCommandPrint: return m_pPrintCtrl;
    case kCommandFileAccess:
    case kCommandBurn: return m_pFileAccessCtrl;
    case kCommandIM: return m_pIMCtrl;
    case kCommandFileDispatch: return m_pFileScanCtrl;
    case kCommandOutlook: return m_pOutlookCtrl;
    default: return nullptr;
  }
}

// The controller is borrowed: it is not added to m_ownedControllers, so the test keeps it alive.
// Setting it for file access also changes burn, and the other way round.
void CommandDispatcher::SetControllerForTesting(uint32_t command, CBaseCtrl* controller) {
  switch (command) {
    case kCommandPrint: m_pPrintCtrl = controller; break;
    case kCommandFileAccess:
    case kCommandBurn: m_pFileAccessCtrl = controller; break;
    case kCommandIM: m_pIMCtrl = controller; break;
    case kCommandFileDispatch: m_pFileScanCtrl = controller; break;
    case kCommandOutlook: m_pOutlookCtrl = controller; break;
    default: break;
  }
}

// Answers 0 on every path, so the return value tells nothing about success; results travel in
// `reply` and `*replyLength`, which this method does not write itself.
uint32_t CommandDispatcher::Dispatch(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                     const uint8_t* second, uint32_t secondLength,
                                     uint8_t* reply, uint32_t* replyLength) {
  // The policy command is the highest number accepted. It is handled ahead of the table because no
  // controller stands behind it.
  if (command > kCommandPolicy) return 0;
  if (command == kCommandPolicy) {
    LogLine(kLogRoutine, std::u16string_view(u"[dlp][channelguard] init policy."));
    InitPolicy(first, firstLength);
    return 0;
  }
  for (const Route& route : kRoutes) {
    if (route.command != command) continue;
    LogLine(kLogRoutine, std::u16string_view(route.line));
    if (CBaseCtrl* controller = ControllerFor(command); controller != nullptr) {
      controller->HandleCommand(command, first, firstLength, second, secondLength, reply,
                                replyLength);
    }
    return 0;
  }
  return 0;
}

// Example: an executable /opt/agent/host gives /opt/agent/dlpsdk/conf with a separator at the end.
std::string EngineConfigFolder() {
  // The executable's folder in the narrow code page, as the file system is asked in it.
  std::string exe = platform::Utf8PathToNarrow(platform::HostExecutablePath());
  std::string folder = platform::DirName(exe);
  return platform::JoinPath(folder, "dlpsdk/conf") + platform::kPathSeparator;
}

// A null or empty buffer returns before Load, so the store keeps the policy it had.
void CommandDispatcher::InitPolicy(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) {
    LogLine(kLogFailure, std::u16string_view(u"[dlp][channelguard] policy is null."));
    return;
  }
  // Copied by length, so the buffer needs no terminating zero.
  std::string policy(reinterpret_cast<const char*>(buffer), length);
  std::string configFolder = EngineConfigFolder();
  LogLine(kLogRoutine, u"[dlp][channelguard] receive policy:" + Utf8ToUtf16(policy));
  if (m_policyStore.Load(policy, nullptr, &ScanCompletedHook, configFolder)) {
    LogLine(kLogRoutine,
            std::u16string_view(u"[dlp][channelguard] the initialization policy was successful."));
  } else {
    LogLine(kLogRoutine,
            std::u16string_view(u"[dlp][channelguard] the initialization policy was failed."));
  }
}

void CommandDispatcher::Stop() { m_stopEvent.Set(); }

}  // namespace cg::host

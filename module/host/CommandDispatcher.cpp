/*
 * Sends each numbered command to the controller that handles it, and itself answers policy pushes
 * and verdict-cache requests. The controllers share one policy store, so a push changes the policy
 * for them without touching the controllers. A pushed envelope and one restored at start take the
 * same path through LoadAndRecord, which loads it, resets the verdict cache and records the
 * outcome in the status. Pushes, the restore and status reads take m_pushMutex, while routed
 * commands run without it. The controllers have to be created, and the stored policy restored,
 * before the first command arrives.
 */
#include "host/CommandDispatcher.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "channels/FileAccessCtrl.h"
#include "channels/FileScanCtrl.h"
#include "channels/IMControl.h"
#include "channels/OutlookExchange.h"
#include "channels/PrintContrl.h"
#include "channels/VerdictCache.h"
#include "host/PolicyWriters.h"
#include "policy/PolicyEngine.h"
#include "platform/CallerIdentity.h"
#include "platform/Conversion.h"
#include "platform/Paths.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg::host {
namespace {

// The table supplies only the log line; the controller comes from ControllerFor. A new command
// needs an entry in both, because Dispatch answers 0 without calling a controller when the command
// is not listed here.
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
  m_pFileAccessCtrl = Own(std::make_unique<CFileAccessCtrl>(&m_policyStore));
  auto outlook = std::make_unique<COutlookExchange>(&m_policyStore);
  // Taken before the move below: Own hands back a CBaseCtrl pointer, while Init is called on the
  // derived type after all five controllers exist.
  COutlookExchange* outlookCtrl = outlook.get();
  m_pOutlookCtrl = Own(std::move(outlook));
  m_pIMCtrl = Own(std::make_unique<CIMControl>(&m_policyStore));
  m_pFileScanCtrl = Own(std::make_unique<CFileScanCtrl>(&m_policyStore));
  outlookCtrl->Init();
}

// The returned pointer stays valid when the vector grows, since only the unique_ptrs move and not
// the controllers they own.
CBaseCtrl* CommandDispatcher::Own(std::unique_ptr<CBaseCtrl> controller) {
  m_ownedControllers.push_back(std::move(controller));
  return m_ownedControllers.back().get();
}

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

// File access and burn share one slot, so setting either replaces both. A controller replaced here
// stays in m_ownedControllers until the dispatcher goes.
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

uint32_t CommandDispatcher::Dispatch(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                     const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                     uint32_t* replyLength) {
  // Tested ahead of the range check below, which would otherwise drop 10002 as a number above
  // 10001.
  if (command == kCommandVerdictCache) {
    platform::CallerIdentity caller;
    if (platform::CurrentCaller(&caller) &&
        !MayChangePolicy(caller, Utf16ToUtf8(CommonConfigString(u"dlp", u"policy_writers")),
                         ::geteuid())) {
      LogLine(kLogFailure, "[dlp][channelguard] verdict cache request refused, access denied: " +
                               DescribeCaller(caller) + " may not administer the host.");
      return kDispatchAccessDenied;
    }
    return VerdictCacheRequest(first, firstLength, reply, replyLength);
  }
  if (command > kCommandPolicy) return 0;
  if (command == kCommandPolicy) {
    // Only the agent changes the policy: its own account, root and the configured writers.
    platform::CallerIdentity caller;
    if (platform::CurrentCaller(&caller) &&
        !MayChangePolicy(caller, Utf16ToUtf8(CommonConfigString(u"dlp", u"policy_writers")),
                         ::geteuid())) {
      LogLine(kLogFailure, "[dlp][channelguard] policy push refused, access denied: " +
                               DescribeCaller(caller) + " may not change the policy.");
      return kDispatchAccessDenied;
    }
    LogLine(kLogRoutine, std::u16string_view(u"[dlp][channelguard] init policy."));
    InitPolicy(first, firstLength);
    return 0;
  }
  for (const Route& route : kRoutes) {
    if (route.command != command) continue;
    LogLine(kLogRoutine, std::u16string_view(route.line));
    // An empty slot still has its line logged and answers 0, with the reply buffer and its length
    // left as the caller passed them.
    if (CBaseCtrl* controller = ControllerFor(command); controller != nullptr) {
      controller->HandleCommand(command, first, firstLength, second, secondLength, reply,
                                replyLength);
    }
    return 0;
  }
  return 0;
}

uint32_t CommandDispatcher::VerdictCacheRequest(const uint8_t* first, uint32_t firstLength,
                                                uint8_t* reply, uint32_t* replyLength) {
  // The comparison covers the whole view, so "stats" must come as exactly 5 bytes; with a
  // terminating NUL it is 6 and counts as unknown. The cap of 16 is longer than both words, so a
  // cut request cannot turn into a match. A null buffer gives an empty view, also unknown.
  const std::string_view request(reinterpret_cast<const char*>(first),
                                 first != nullptr ? std::min<uint32_t>(firstLength, 16) : 0);
  // The shared pointer keeps this engine alive to the end of the request even if a push replaces
  // it meanwhile. It is null when no engine is loaded, and then only the verdict cache is cleared
  // or counted.
  std::shared_ptr<CPolicyEngine> engine = m_policyStore.GetEngine();
  if (request == "clear") {
    VerdictCache::Instance().Clear();
    if (engine != nullptr) engine->Engine()->ForgetKnownContent();
    LogLine(kLogRoutine, std::string_view("[dlp][channelguard][cache] cleared on request."));
  } else if (request != "stats") {
    LogLine(kLogFailure, std::string_view("[dlp][channelguard][cache] unknown request, ignored."));
    if (replyLength != nullptr) *replyLength = 0;
    return 0;
  }
  // The stats answer both: after a clear they show it done.
  VerdictCacheStats stats = VerdictCache::Instance().Stats();
  if (engine != nullptr) stats.engine = engine->Engine()->GetKnownContentStats();
  const std::string json = EncodeVerdictCacheStats(stats);
  // Strictly greater, to leave room for the NUL: 200 bytes of JSON need a capacity of at least
  // 201, and the length reported is 200, without the NUL.
  if (reply != nullptr && replyLength != nullptr && *replyLength > json.size()) {
    std::memcpy(reply, json.data(), json.size());
    reply[json.size()] = 0;
    *replyLength = uint32_t(json.size());
  }
  return 0;
}

std::string EngineConfigFolder() {
  // The path's own bytes (UTF-8 here): the file system and the engine are reached with them, so an
  // agent installed under a folder whose name is not ASCII finds its configuration whatever the
  // narrow code page is.
  std::string folder = platform::DirName(platform::HostExecutablePath());
  return platform::JoinPath(folder, "dlpsdk/conf") + platform::kPathSeparator;
}

// Returns nothing, so Dispatch answers 0 for a refused policy too; the outcome is found in the log
// and in CurrentPolicyStatus.
void CommandDispatcher::InitPolicy(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) {
    LogLine(kLogFailure, std::u16string_view(u"[dlp][channelguard] policy is null."));
    return;
  }
  std::string policy(reinterpret_cast<const char*>(buffer), length);
  // The policy is what the administrator protects: logged in full only with debug output on.
  LogLine(kLogRoutine, "[dlp][channelguard] receive policy:" + ProtectedTextForLog(policy));
  // Held over both loading and recording. Otherwise two pushes could load as A then B but be
  // recorded as B then A, and the next start would restore A.
  std::lock_guard<std::mutex> lock(m_pushMutex);
  LoadAndRecord(policy, kPolicySourcePushed, UtcNow());
}

bool CommandDispatcher::LoadAndRecord(const std::string& envelope, const char* source,
                                      const std::string& pushedAt) {
  // Hashed before loading, so that a refused envelope can be identified in the log and the status
  // as well.
  const std::string sha256 = Sha256OfBuffer(envelope.data(), envelope.size());
  Status loaded = m_policyStore.Load(envelope, nullptr, &ScanCompletedHook, EngineConfigFolder());
  if (!loaded.ok()) {
    const std::string& reason = loaded.message();
    LogLine(kLogRoutine,
            std::u16string_view(u"[dlp][channelguard] the initialization policy was failed."));
    LogLine(kLogFailure, "[dlp][channelguard] policy refused (sha256 " + sha256.substr(0, 12) +
                             "), the policy in force stays: " + reason);
    // Only lastRefused changes; inForce goes on describing the policy that still applies. A later
    // successful load does not erase this entry.
    m_status.lastRefused = RefusedPolicy{sha256, UtcNow(), reason, source};
    WriteStatus();
    return false;
  }
  VerdictCache::Instance().PolicyLoaded();  // nothing decided under the old policy holds now
  LogLine(kLogRoutine,
          std::u16string_view(u"[dlp][channelguard] the initialization policy was successful."));
  PolicyInForce inForce;
  DescribeEnvelope(envelope, &inForce.name, &inForce.version);
  // An envelope can load and leave the store without an engine. The name is then not defaulted,
  // and an empty one is logged as "(cleared)" after a restore.
  inForce.engine = m_policyStore.GetEngine() != nullptr;
  if (inForce.engine && inForce.name.empty()) inForce.name = "policy";  // the engine's default
  inForce.sha256 = sha256;
  inForce.loadedAt = UtcNow();
  inForce.pushedAt = pushedAt;
  inForce.source = source;
  m_status.inForce = inForce;
  // A restored policy came from this very store, so it is not written back.
  if (m_stateFiles && inForce.source == kPolicySourcePushed) {
    // A failure here is only logged: the policy is already in force and the function still returns
    // true, but the next start will not find this envelope.
    const Status kept = m_stateFiles->Store(StoredPolicy{envelope, pushedAt, sha256});
    if (!kept.ok()) {
      LogLine(kLogFailure, "[dlp][channelguard] the policy cannot be kept for the next start: " +
                               kept.message());
    }
  }
  WriteStatus();
  return true;
}

// Does nothing until UsePolicyState has set the folder. A failed write is logged and leaves the
// status in memory as it is.
void CommandDispatcher::WriteStatus() {
  if (!m_stateFiles) return;
  const Status written = m_stateFiles->WriteStatus(m_status);
  if (!written.ok()) {
    LogLine(kLogFailure,
            "[dlp][channelguard] cannot write the policy status: " + written.message());
  }
}

void CommandDispatcher::UsePolicyState(const std::string& folder) {
  std::lock_guard<std::mutex> lock(m_pushMutex);
  m_stateFiles.emplace(folder);
  const Result<StoredPolicy> read = m_stateFiles->ReadStored();
  if (!read.ok()) {
    // Nothing stored is the normal state before the first push, so it is logged as routine and no
    // refusal is recorded.
    if (read.status().code() == StatusCode::kNotFound) {
      LogLine(kLogRoutine, std::string_view("[dlp][channelguard] no stored policy; none is in "
                                            "force until the agent pushes one."));
      WriteStatus();
      return;
    }
    const std::string& error = read.status().message();
    LogLine(kLogFailure, "[dlp][channelguard] the stored policy was refused: " + error);
    // The hash stays empty because reading failed and there is no envelope to take it from.
    m_status.lastRefused = RefusedPolicy{std::string(), UtcNow(), error, "stored"};
    WriteStatus();
    return;
  }
  const StoredPolicy& stored = read.value();
  // Passes on the original push time, so after a restart pushedAt still tells when the agent sent
  // the policy, while loadedAt is the time of the restore.
  if (LoadAndRecord(stored.envelope, kPolicySourceRestored, stored.pushedAt)) {
    // LoadAndRecord fills inForce before it returns true, and the lock is still held, so the
    // optional has a value here.
    const PolicyInForce& p = *m_status.inForce;
    LogLine(kLogRoutine, "[dlp][channelguard] restored the stored policy " +
                             (p.name.empty() ? std::string("(cleared)") : p.name) + " (sha256 " +
                             p.sha256.substr(0, 12) + ", pushed at " + p.pushedAt + ").");
  } else {
    LogLine(kLogFailure, std::string_view("[dlp][channelguard] the stored policy was refused; "
                                          "none is in force until the agent pushes one."));
    // LoadAndRecord has just set lastRefused and written the status with the source it was given;
    // the source is renamed to match the unreadable case above, and the status is written again.
    m_status.lastRefused->source = "stored";
    WriteStatus();
  }
}

// Returns a copy made under the lock, so the caller sees no half-recorded push; the call waits
// while a policy is being loaded.
PolicyStatus CommandDispatcher::CurrentPolicyStatus() const {
  std::lock_guard<std::mutex> lock(m_pushMutex);
  return m_status;
}

// The event is manual-reset and stays set, so the second call, when both StopSequence and
// DetachSequence run, changes nothing.
void CommandDispatcher::Stop() { m_stopEvent.Set(); }

}  // namespace cg::host

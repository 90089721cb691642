/*
 * Carries a channel command from its request buffer to a decision. BeginCommand hands out the
 * engine and the request map, ScanAndDecide runs the scan, and ScanEndDecision turns the output
 * into pass or block through m_decision. Scans that fail and requests too long to read also go to
 * m_decision, as incomplete. The engine is fetched once and passed along, so a policy load during
 * a command does not change the engine it scans with; CleanToKeep compares that engine with the
 * store's current one before a verdict is kept.
 */
#include "channels/BaseCtrl.h"

#include "channels/BigContent.h"
#include "channels/ChannelLog.h"
#include "channels/DecisionReply.h"
#include "incident/Reporting.h"
#include "policy/ScanResultInspection.h"
#include "support/Log.h"

namespace cg {

CBaseCtrl::CBaseCtrl() {
  // A failed Init is only logged; the controller is still constructed.
  if (!m_popupState.Init()) {
    // The channel name is not set yet: the brackets stay empty.
    LogLine(kLogFailure, "[dlp][channelguard][" + m_strChannelName + "] init window failed.");
  }
}

CBaseCtrl::~CBaseCtrl() = default;

void CBaseCtrl::LogChannel(int level, std::string_view tail) const {
  LogChannelLine(m_strChannelName, level, tail);
}

// The returned reference keeps the engine alive for its holder, even if the store moves on to
// another one. A missing store and an empty store look the same to callers: null.
std::shared_ptr<CPolicyEngine> CBaseCtrl::GetEngine() const {
  if (m_pPolicyStore == nullptr) return nullptr;
  return m_pPolicyStore->GetEngine();
}

bool CBaseCtrl::AnsweredFromCache(const VerdictProbe& probe,
                                  const std::shared_ptr<CPolicyEngine>& engine) const {
  if (!probe.KnownClean(engine)) return false;
  LogChannel(kLogRoutine,
             "] scan end:content is not hit (the same content was found clean under "
             "this policy before, not scanned again).");
  return true;
}

bool CBaseCtrl::BeginCommand(const uint8_t* first, uint32_t firstLength, uint8_t* reply,
                             uint32_t* replyLength, std::string_view logPrefix,
                             std::shared_ptr<CPolicyEngine>* engine, RequestMap* request) {
  *engine = GetEngine();
  if (*engine == nullptr) {
    LogLine(kLogFailure, std::string(logPrefix) + " failed to get the policy engine.");
    return false;
  }
  // Tested before parsing, so an overlong record is never parsed. The reply is written here
  // because false tells the caller to stop.
  if (RequestRecordTooLong(first, firstLength)) {
    WriteDecisionReply(reply, replyLength, UnreadRequestDecision(firstLength));
    return false;
  }
  // A failed parse still ends in true, so callers must cope with missing fields.
  if (!ParseRequestJson(first, firstLength, request)) {
    LogLine(kLogFailure, std::string(logPrefix) + " failed to get the map.");
  }
  return true;
}

uint32_t CBaseCtrl::ScanAndDecide(const std::shared_ptr<CPolicyEngine>& engine,
                                  const CScanObjectSet& objects, const RequestMap& request,
                                  const VerdictProbe& probe, std::string_view logPrefix) {
  vndlp::wrapper::CVnInput input(engine->Builder(), false);
  objects.FillInput(input);
  vndlp::wrapper::CVnOutput output(engine->Builder());
  output.SetExplain(true);  // the explanation stays beside the incident
  // Only -1 counts as failure; any other result goes on to the decision.
  if (engine->Engine()->Scan(&input, &output) == -1) {
    LogLine(kLogFailure, std::string(logPrefix) + " scan was failed---VN_FAILED.");
    return FailedScanDecision(request, m_strFileName);
  }
  LogLine(kLogRoutine, std::string(logPrefix) + " scan was successful.");
  probe.NameFileMd5(output);
  const uint32_t decision = ScanEndDecision(output, request, nullptr, false, 0);
  KeepIfClean(probe, engine, output, decision);
  return decision;
}

void CBaseCtrl::KeepIfClean(const VerdictProbe& probe, const std::shared_ptr<CPolicyEngine>& engine,
                            const vndlp::wrapper::CVnOutput& output, uint32_t decision) const {
  // usable() comes first, so a probe that cannot keep anything costs no look at the rule tables.
  if (probe.usable() && CleanToKeep(engine, output, decision)) probe.KeepClean(engine);
}

bool CBaseCtrl::CleanToKeep(const std::shared_ptr<CPolicyEngine>& engine,
                            const vndlp::wrapper::CVnOutput& output, uint32_t decision) const {
  // A pass is not enough: the scan must also be complete, and IsHit below must find nothing.
  if (decision != kDecisionPass || output.IsScanIncomplete()) return false;
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> ruleActions;
  if (m_pPolicyStore == nullptr) return false;
  // The tables are read before the engines are compared. In the other order, a load between the
  // two steps would go unnoticed and old output could be judged by new actions.
  m_pPolicyStore->GetActionsAndNames(&names, &ruleActions);
  // A load since the command took its engine replaced the actions too: keep nothing.
  if (names == nullptr || m_pPolicyStore->GetEngine() != engine) return false;
  // The pair holds plain pointers; the local ruleActions reference keeps the list alive during
  // IsHit.
  _ScanResultPair pair{&output, ruleActions.get()};
  return IsHit(pair, false) == kNotHit;
}

bool CBaseCtrl::IsBigContent(uint64_t size, bool* report) { return IsBigContentSize(size, report); }

void CBaseCtrl::BigFileReleaseReport(const RequestMap& request,
                                     const std::list<_LogFileEntry>& files) {
  ReportBigFileRelease(request, files);
}

// The request map is empty because the record was never parsed; the reason text gives its length
// and the limit instead.
uint32_t CBaseCtrl::UnreadRequestDecision(uint32_t length) {
  return m_decision.Incomplete(nullptr, RequestMap(),
                               "the request record of " + std::to_string(length) +
                                   " bytes is longer than " + std::to_string(kMaxRequestJsonBytes) +
                                   " bytes and was not read",
                               m_strFileName);
}

uint32_t CBaseCtrl::FailedScanDecision(const RequestMap& request, const std::string& fileNameText) {
  return m_decision.Incomplete(nullptr, request, "the engine failed to scan it", fileNameText);
}

// Uses the shared m_strFileName; commands that name their own file call the overload below.
uint32_t CBaseCtrl::ScanEndDecision(const vndlp::wrapper::CVnOutput& output,
                                    const RequestMap& request, std::list<std::string>* reportFiles,
                                    bool fileFlag, int reportMode) {
  return ScanEndDecision(output, request, reportFiles, fileFlag, reportMode, m_strFileName);
}

uint32_t CBaseCtrl::ScanEndDecision(const vndlp::wrapper::CVnOutput& output,
                                    const RequestMap& request, std::list<std::string>* reportFiles,
                                    bool fileFlag, int reportMode,
                                    const std::string& fileNameText) {
  return m_decision.ScanEnd(m_pPolicyStore, output, request, reportFiles, fileFlag, reportMode,
                            fileNameText);
}

}  // namespace cg

#include "channels/ScanDecisionMaker.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "channels/ChannelLog.h"
#include "channels/IncompleteScan.h"
#include "incident/EdlpLog.h"
#include "incident/NoticeHint.h"
#include "incident/Reporting.h"
#include "platform/Tick.h"
#include "policy/ScanResultInspection.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "ui/PassPopWindow.h"

namespace cg {
namespace {

// The confirmation window's results and what they mean.
constexpr int kUserPassed = 1;
const char* const kChoiceTexts[] = {
    "\xE7\x94\xA8\xE6\x88\xB7\xE7\xA1\xAE\xE8\xAE\xA4\xE5\x90\x8E\xE9\x98\xBB\xE6\x96\xAD",  // 用户确认后阻断
    "\xE7\x94\xA8\xE6\x88\xB7\xE7\xA1\xAE\xE8\xAE\xA4\xE5\x90\x8E\xE6\x94\xBE\xE8\xA1\x8C",  // 用户确认后放行
    "\xE7\xA1\xAE\xE8\xAE\xA4\xE8\xB6\x85\xE6\x97\xB6\xE5\x90\x8E\xE9\x98\xBB\xE6\x96\xAD",  // 确认超时后阻断
};

constexpr uint32_t kPrintNoticeGapMs = 1000;
constexpr uint32_t kPrintConfirmGapMs = 5000;

_DlpActionItem* FirstOfType(std::list<_DlpActionItem>& actions, int32_t type) {
  for (auto& a : actions) {
    if (a.iActionType == type) return &a;
  }
  return nullptr;
}

// Marks the action the decision applies and answers its text (empty when it has none to show):
// with the block flag the first block (its text is the notice), else the first confirmation;
// without it the first confirmation (its text is not shown), else the first warning, else every
// audit. *shown tells whether the text is one to show.
std::string ChooseAction(std::list<_DlpActionItem>& actions, bool block, bool* shown) {
  *shown = false;
  if (block) {
    if (auto* a = FirstOfType(actions, kActionBlock)) {
      a->iChosen = 1;
      *shown = true;
      return a->strContext;
    }
    if (auto* a = FirstOfType(actions, kActionAskUser)) {
      a->iChosen = 1;
      return a->strContext;
    }
    return "";
  }
  if (auto* a = FirstOfType(actions, kActionAskUser)) {
    a->iChosen = 1;
    return a->strContext;
  }
  if (auto* a = FirstOfType(actions, kActionAuditAndWarn)) {
    a->iChosen = 1;
    *shown = true;
    return a->strContext;
  }
  for (auto& a : actions) {
    if (a.iActionType == kActionAudit) a.iChosen = 1;
  }
  return "";
}

// {"file_name": ..., "file_severity": ...} pretty-printed, the texts as stored.
std::string ConfirmationWindowInput(const std::string& fileName, const std::string& severity) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  writer.StartObject();
  writer.Key("file_name");
  writer.String(fileName.c_str(), rapidjson::SizeType(fileName.size()));
  writer.Key("file_severity");
  writer.String(severity.c_str(), rapidjson::SizeType(severity.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

ScanDecisionMaker::ScanDecisionMaker(const std::string& channelName)
    : m_channelName(channelName), m_uLastPopupTime(platform::GetTickCount()) {}

void ScanDecisionMaker::Log(int level, std::string_view tail) const {
  LogChannelLine(m_channelName, level, tail);
}

bool ScanDecisionMaker::PopupAllowed(uint32_t gapMs) {
  if (m_channelName != "print") return true;
  uint32_t now = platform::GetTickCount();
  uint32_t last = m_uLastPopupTime.exchange(now);
  return now - last > gapMs;  // wraps with the 32-bit tick count
}

int ScanDecisionMaker::AskUser(const std::string& input, std::string* reason) {
  int result = -1;
  if (PopupAllowed(kPrintConfirmGapMs)) {
    CPassPopWindow window;
    result = window.GetUserSelect(input, input.size(), reason);
  }
  if (result >= 0) {
    std::string choice = result <= 2 ? Cp936ToUtf8(Utf8ToCp936(kChoiceTexts[result])) : "";
    Log(kLogRoutine, "] scan end:user select ---> " + choice + ".\n");
  }
  Log(kLogRoutine, "] scan end:user reason ---> " + *reason + ".\n");
  return result;
}

uint32_t ScanDecisionMaker::Incomplete(const vndlp::wrapper::CVnOutput* output,
                                       const RequestMap& request, const std::string& reason,
                                       const std::string& fileNameText) {
  const IncompleteScanAction action = ReadIncompleteScanAction();
  Log(kLogRoutine, "] scan end:content is not hit, but it could not be read in full (" + reason +
                       "),incomplete_scan=" + IncompleteScanActionName(action) + ".");
  uint32_t decision = kDecisionBlock;
  int32_t code = kActionBlock;
  if (action == IncompleteScanAction::kPass) {
    decision = kDecisionPass;
    code = kActionAudit;
  } else if (action == IncompleteScanAction::kConfirm) {
    CEdlpLog log;
    const std::string severity = output != nullptr ? log.GetSeverityName(*output) : std::string();
    std::string userReason;
    const int result = AskUser(ConfirmationWindowInput(fileNameText, severity), &userReason);
    decision = result == kUserPassed ? kDecisionPass : kDecisionBlock;
    code = result >= 0 ? result + 4 : kActionBlock;
  }
  if (action != IncompleteScanAction::kConfirm && PopupAllowed(kPrintNoticeGapMs)) {
    PostPopupMessage(nullptr, IncompleteScanNotice(reason, decision == kDecisionBlock).c_str(), 0);
  }
  ReportIncompleteScan(output, request, reason, code);
  return decision;
}

uint32_t ScanDecisionMaker::ScanEnd(const PolicyStore* store,
                                    const vndlp::wrapper::CVnOutput& output,
                                    const RequestMap& request, std::list<std::string>* reportFiles,
                                    bool fileFlag, int reportMode,
                                    const std::string& fileNameText) {
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> ruleActions;
  if (store != nullptr) store->GetActionsAndNames(&names, &ruleActions);
  if (names == nullptr) {
    Log(kLogFailure, "] scanend:get name mapping or action list failed.");
    return kDecisionPass;
  }
  _ScanResultPair pair{&output, ruleActions.get()};
  if (IsHit(pair) != kHit) {
    // What was read held nothing; what could not be read is decided by the agent's setting.
    if (output.IsScanIncomplete()) {
      return Incomplete(&output, request, IncompleteReasonText(output), fileNameText);
    }
    Log(kLogRoutine, "] scan end:content is not hit.");
    return kDecisionPass;
  }
  bool block = false;
  std::list<_DlpActionItem> chosen;
  CollectActions(pair, *names, &block, &chosen);

  bool has[7] = {};
  for (const auto& a : chosen) {
    if (a.iActionType >= 1 && a.iActionType <= 6) has[a.iActionType] = true;
  }
  const bool reportOnly = has[kActionReportOnly];
  auto report = [&](int32_t actionCode) {
    ReportIncident(reportOnly, output, request, chosen, *names, reportFiles, fileFlag, "",
                   actionCode, reportMode);
  };

  bool shown = false;
  if (has[kActionBlock]) {
    Log(kLogRoutine, "] scan end:content hit,block.");
    std::string notice = NoticeWithHint(ChooseAction(chosen, true, &shown), output, *names);
    if (PopupAllowed(kPrintNoticeGapMs)) PostPopupMessage(nullptr, notice.c_str(), 0);
    report(-1);
    return kDecisionBlock;
  }
  if (has[kActionAskUser]) {
    Log(kLogRoutine, "] scan end:content hit,need user confirm.");
    CEdlpLog log;
    std::string reason;
    const int result =
        AskUser(ConfirmationWindowInput(fileNameText, log.GetSeverityName(output)), &reason);
    uint32_t decision = result == kUserPassed ? kDecisionPass : kDecisionBlock;
    ChooseAction(chosen, decision == kDecisionBlock, &shown);
    report(result + 4);
    return decision;
  }
  if (has[kActionAuditAndWarn]) {
    Log(kLogRoutine, "] scan end:content hit,audit and warn.");
    std::string warning = NoticeWithHint(ChooseAction(chosen, false, &shown), output, *names);
    if (shown && !warning.empty()) PostPopupMessage(nullptr, warning.c_str(), 0);
    report(-1);
    return kDecisionPass;
  }
  if (has[kActionAudit]) {
    Log(kLogRoutine, "] scan end:content hit,audit.");
    ChooseAction(chosen, false, &shown);
    report(-1);
    return kDecisionPass;
  }
  return kDecisionPass;
}

}  // namespace cg

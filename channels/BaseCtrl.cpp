/*
 * Decides whether what a channel is about to send may pass, in steps the channels share. A source
 * file is opened once as the caller, held against the size limit and given to the engine as mapped
 * bytes; content released by the ledger or found clean before needs no scan. A finished scan
 * becomes one decision, taken from the actions of the hit rules, or from the agent's setting when
 * the content was not read in full. That decision comes with the window or notice and the report.
 * The policy store may reload between steps.
 */
#include "channels/BaseCtrl.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "channels/IncompleteScan.h"
#include "sections/SettingsBlock.h"
#include "incident/NoticeHint.h"
#include "incident/Reporting.h"
#include "ledger/SendCountLedger.h"
#include "platform/CallerIdentity.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "platform/Tick.h"
#include "policy/ScanResultInspection.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "ui/PassPopWindow.h"

namespace cg {
namespace {

// The confirmation window's results and what they mean.
constexpr int kUserBlocked = 0;
constexpr int kUserPassed = 1;
// Indexed by the window's result, so the order is fixed: 0 refused, 1 passed, 2 timed out.
const char* const kChoiceTexts[] = {
    "\xE7\x94\xA8\xE6\x88\xB7\xE7\xA1\xAE\xE8\xAE\xA4\xE5\x90\x8E\xE9\x98\xBB\xE6\x96\xAD",  // 用户确认后阻断
    "\xE7\x94\xA8\xE6\x88\xB7\xE7\xA1\xAE\xE8\xAE\xA4\xE5\x90\x8E\xE6\x94\xBE\xE8\xA1\x8C",  // 用户确认后放行
    "\xE7\xA1\xAE\xE8\xAE\xA4\xE8\xB6\x85\xE6\x97\xB6\xE5\x90\x8E\xE9\x98\xBB\xE6\x96\xAD",  // 确认超时后阻断
};

constexpr uint32_t kPrintNoticeGapMs = 1000;
constexpr uint32_t kPrintConfirmGapMs = 5000;

// Points into the caller's list, so a mark set through it stays in the list. The first match
// counts, which lets the list's order decide whose text is used.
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

// The print channel's first gap runs from construction: a notice 800 ms later is held back by the
// gap of 1000.
CBaseCtrl::CBaseCtrl() : m_uLastPopupTime(platform::GetTickCount()) {
  if (!m_popupState.Init()) {
    // The channel name is not set yet: the brackets stay empty.
    LogLine(kLogFailure, "[dlp][channelguard][" + m_strChannelName + "] init window failed.");
  }
}

CBaseCtrl::~CBaseCtrl() = default;

// The bracket before the channel name is left open, so tail has to begin with the closing one.
void CBaseCtrl::LogChannel(int level, std::string_view tail) const {
  LogLine(level, "[dlp][channelguard][" + m_strChannelName + std::string(tail));
}

// Gives the path in the narrow encoding that goes to the engine and the reports; opening uses the
// UTF-8 original. Language 1033 (US English) gets code page 936 outright, others the thread's own.
std::string PrepareSourcePath(const std::string& utf8Path) {
  std::u16string wide = Utf8ToUtf16(utf8Path);
  if (platform::GetSystemDefaultLangID() == 1033) return Utf16ToCp936(wide);
  return Utf16ToMultiByte(wide, platform::CP_THREAD_ACP);
}

// Sets *path and *file on every outcome, but *size only with kScan. The mapping is tried before
// the size limit, so a file that cannot be read is blocked even when its size would have let it
// pass as big.
SourceFileStep CBaseCtrl::CheckSourceFile(const std::string& utf8Source, const RequestMap& request,
                                          std::string* path, uint32_t* size,
                                          std::shared_ptr<platform::CallerFile>* file) {
  *path = PrepareSourcePath(utf8Source);
  // Opened once, as the caller: a file the calling process could not read itself is not read for
  // it either, and a link swapped after this step changes nothing.
  *file = platform::CallerFile::Open(utf8Source);
  const platform::CallerFile& opened = **file;
  if (opened.status() == platform::CallerFileStatus::kDenied) {
    LogChannel(kLogFailure, "] the caller may not read " + utf8Source + ", not scanned.");
    return SourceFileStep::kBlock;
  }
  if (opened.status() == platform::CallerFileStatus::kNotRegular) {
    LogChannel(kLogFailure, "] " + utf8Source + " is " + opened.TypeText() +
                                ", not a regular file: not scanned.");
    return SourceFileStep::kBlock;
  }
  if (opened.status() == platform::CallerFileStatus::kMissing) {
    // Nothing is read by path later: a file that appeared after this open (a link to another
    // account's file, say) could otherwise be read with the host's rights.
    LogChannel(kLogFailure, "] " + utf8Source + " does not exist, not scanned.");
    return SourceFileStep::kBlock;
  }
  if (!opened.opened()) {
    // Whatever kept it from opening: the engine is never handed the path to read with the
    // host's own rights.
    LogChannel(kLogFailure, "] " + utf8Source + " cannot be opened (" +
                                std::strerror(opened.error()) + "), not scanned.");
    return SourceFileStep::kBlock;
  }
  uint64_t mappedSize = 0;
  // An empty file has nothing to map, so a null answer is a failure only above size 0; the empty
  // one goes on to the scan.
  if (opened.size() > 0 && (*file)->Bytes(&mappedSize) == nullptr) {
    LogChannel(kLogFailure, "] " + utf8Source + " cannot be read, not scanned.");
    return SourceFileStep::kBlock;
  }
  bool report = false;
  if (IsBigContent(opened.size(), &report)) {
    if (report) BigFileReleaseReport(request, {_LogFileEntry{*path, nullptr, 0}});
    LogLine(kLogRoutine, std::string_view("[dlp][channelguard][fileacess] it is a big file,pass."));
    return SourceFileStep::kPass;
  }
  // The engine's sizes are 32-bit; a larger file is read up to its limits and noted as such.
  *size = uint32_t(std::min<uint64_t>(opened.size(), vndlp::common::kSizeUnknown - 1));
  return SourceFileStep::kScan;
}

// With an open file the engine gets its mapped bytes, and path only names them; without one it
// gets the path itself. The size given must not exceed the mapping, but may be smaller, as
// CheckSourceFile caps it.
vndlp::common::CVnRootFile& CBaseCtrl::AddSourceFile(CScanObjectSet& objects,
                                                     const std::string& path, uint32_t size,
                                                     const std::shared_ptr<platform::CallerFile>& file) {
  if (file == nullptr) return objects.AddRootFile(path, size);
  // Gives an empty file a pointer that is not null, with size 0. Static, so that it outlives this
  // call.
  static const uint8_t kEmpty = 0;
  uint64_t mapped = 0;
  const uint8_t* bytes = file->Bytes(&mapped);
  // Shares ownership of the open file with the set, so the mapped bytes stay valid after the
  // caller drops its own pointer.
  objects.KeepAlive(file);
  return objects.AddRootImage(path, bytes != nullptr ? bytes : &kEmpty,
                              bytes != nullptr ? size : 0);
}

// With a descriptor the lookup is made on the file already held, so a path swapped meanwhile makes
// no difference. True means that one use has been taken, so call it once per send.
bool CBaseCtrl::PassReleasedFile(const std::string& path, int fd) {
  WhitelistItem item;
  const bool released = fd >= 0
                            ? SendCountLedger::Instance().CheckFileWhitelist(fd, &item)
                            : SendCountLedger::Instance().CheckFileWhitelist(path.data(), path.size(), &item);
  if (!released || item.count <= 0) {
    return false;
  }
  // The file passes on the use taken for this send alone: when a concurrent send took the last
  // one first, or the database refused the take, it is scanned like any other file.
  if (!SendCountLedger::Instance().ConsumeWhitelistItem(item)) {
    LogLine(kLogRoutine, "[dlp][channelguard][base] no use of the released file could be taken, "
                         "it is scanned: 1kmd5=" + item.key1k);
    return false;
  }
  LogLine(kLogRoutine, kReleasedPassHead + item.key1k + ",63kmd5=" + item.key63k +
                           ",remainmd5=" + item.keyRemain);
  return true;
}

bool CBaseCtrl::CallerMayRead(const std::string& narrowPath) const {
  if (platform::CallerMayRead(platform::NarrowPathToUtf8(narrowPath))) return true;
  LogChannel(kLogFailure, "] the caller may not read " + platform::NarrowPathToUtf8(narrowPath) +
                              ", not scanned.");
  return false;
}

// The shared pointer keeps the engine alive for a running command when a reload puts another in
// the store. Null without a store.
std::shared_ptr<CPolicyEngine> CBaseCtrl::GetEngine() const {
  if (m_pPolicyStore == nullptr) return nullptr;
  return m_pPolicyStore->GetEngine();
}

// Asks with the engine the command holds, since a clean verdict counts for that engine alone.
// KeepIfClean records what is found here.
bool CBaseCtrl::AnsweredFromCache(const VerdictProbe& probe,
                                  const std::shared_ptr<CPolicyEngine>& engine) const {
  if (!probe.KnownClean(engine)) return false;
  LogChannel(kLogRoutine, "] scan end:content is not hit (the same content was found clean under "
                          "this policy before, not scanned again).");
  return true;
}

// A pass alone is not enough to be kept: a hit that was audited, warned of or confirmed passes
// too, and keeping it would skip its report the next time. Only a complete scan without a hit
// qualifies.
void CBaseCtrl::KeepIfClean(const VerdictProbe& probe, const std::shared_ptr<CPolicyEngine>& engine,
                            const vndlp::wrapper::CVnOutput& output, uint32_t decision) const {
  if (!probe.usable() || decision != kDecisionPass || output.IsScanIncomplete()) return;
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> ruleActions;
  if (m_pPolicyStore == nullptr) return;
  // Fetched before the engines are compared: in the other order, a reload between the two steps
  // would go unnoticed.
  m_pPolicyStore->GetActionsAndNames(&names, &ruleActions);
  // A load since the command took its engine replaced the actions too: keep nothing.
  if (names == nullptr || m_pPolicyStore->GetEngine() != engine) return;
  _ScanResultPair pair{&output, ruleActions.get()};
  if (IsHit(pair, false) != kNotHit) return;
  probe.KeepClean(engine);
}

// Unreadable settings count as not big, so the content goes on to the scan. *report is written
// only when the answer is true, so callers have to preset it.
bool CBaseCtrl::IsBigContent(uint64_t size, bool* report) {
  SettingsBlock settings;
  if (!ReadSettingsBlock(&settings) || !settings.IsBigContent(size)) return false;
  if (report != nullptr) *report = settings.ReportsBigContent();
  return true;
}

void CBaseCtrl::BigFileReleaseReport(const RequestMap& request,
                                     const std::list<_LogFileEntry>& files) {
  ReportBigFileRelease(request, files);
}

bool CBaseCtrl::PopupAllowed(uint32_t gapMs) {
  if (m_strChannelName != "print") return true;
  uint32_t now = platform::GetTickCount();
  // The exchange restarts the gap even when the answer is no: with a gap of 1000 and attempts at
  // 5000, 5800 and 6600, the last is refused too, as it is measured from 5800. Being one atomic
  // step, it keeps two threads from both seeing the old time.
  uint32_t last = m_uLastPopupTime.exchange(now);
  return now - last > gapMs;  // wraps with the 32-bit tick count
}

// Decides by the agent's setting for content without a hit that was not read in full. output is
// null when there is no scan result; the severity shown is then empty.
uint32_t CBaseCtrl::IncompleteScanDecision(const vndlp::wrapper::CVnOutput* output,
                                           const RequestMap& request, const std::string& reason,
                                           const std::string& fileNameText) {
  const IncompleteScanAction action = ReadIncompleteScanAction();
  LogChannel(kLogRoutine, "] scan end:content is not hit, but it could not be read in full (" +
                              reason + "),incomplete_scan=" + IncompleteScanActionName(action) +
                              ".");
  uint32_t decision = kDecisionBlock;
  int32_t code = kActionBlock;
  if (action == IncompleteScanAction::kPass) {
    decision = kDecisionPass;
    code = kActionAudit;
  } else if (action == IncompleteScanAction::kConfirm) {
    CEdlpLog log;
    const std::string severity = output != nullptr ? log.GetSeverityName(*output) : std::string();
    std::string input = ConfirmationWindowInput(fileNameText, severity);
    // Stays -1 when the print gap holds the window back, which then counts as a block.
    int result = -1;
    std::string userReason;
    if (PopupAllowed(kPrintConfirmGapMs)) {
      CPassPopWindow window;
      result = window.GetUserSelect(input, input.size(), &userReason);
    }
    if (result >= 0) {
      std::string choice = result <= 2 ? Cp936ToUtf8(Utf8ToCp936(kChoiceTexts[result])) : "";
      LogChannel(kLogRoutine, "] scan end:user select ---> " + choice + ".\n");
    }
    LogChannel(kLogRoutine, "] scan end:user reason ---> " + userReason + ".\n");
    decision = result == kUserPassed ? kDecisionPass : kDecisionBlock;
    // Results 0, 1 and 2 are reported as 4, 5 and 6; without an answer the code is that of a plain
    // block.
    code = result >= 0 ? result + 4 : kActionBlock;
  }
  // The action is tested first because each PopupAllowed call restarts the print gap, and a
  // confirmation has made its call already.
  if (action != IncompleteScanAction::kConfirm && PopupAllowed(kPrintNoticeGapMs)) {
    PostPopupMessage(nullptr, IncompleteScanNotice(reason, decision == kDecisionBlock).c_str(), 0);
  }
  ReportIncompleteScan(output, request, reason, code);
  return decision;
}

uint32_t CBaseCtrl::UnreadRequestDecision(uint32_t length) {
  return IncompleteScanDecision(nullptr, RequestMap(),
                                "the request record of " + std::to_string(length) +
                                    " bytes is longer than " +
                                    std::to_string(kMaxRequestJsonBytes) + " bytes and was not read",
                                m_strFileName);
}

uint32_t CBaseCtrl::FailedScanDecision(const RequestMap& request,
                                       const std::string& fileNameText) {
  return IncompleteScanDecision(nullptr, request, "the engine failed to scan it", fileNameText);
}

uint32_t CBaseCtrl::ScanEndDecision(const vndlp::wrapper::CVnOutput& output,
                                    const RequestMap& request,
                                    std::list<std::string>* reportFiles, bool fileFlag,
                                    int reportMode) {
  return ScanEndDecision(output, request, reportFiles, fileFlag, reportMode, m_strFileName);
}

// Actions are tried in the order block, confirmation, warning, audit, and the first kind present
// decides: a rule that blocks wins over another that only warns about the same content.
uint32_t CBaseCtrl::ScanEndDecision(const vndlp::wrapper::CVnOutput& output,
                                    const RequestMap& request,
                                    std::list<std::string>* reportFiles, bool fileFlag,
                                    int reportMode, const std::string& fileNameText) {
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> ruleActions;
  if (m_pPolicyStore != nullptr) m_pPolicyStore->GetActionsAndNames(&names, &ruleActions);
  if (names == nullptr) {
    LogChannel(kLogFailure, "] scanend:get name mapping or action list failed.");
    return kDecisionPass;
  }
  // Holds raw pointers, so ruleActions has to stay in scope while pair is used; it keeps the list
  // alive through a reload.
  _ScanResultPair pair{&output, ruleActions.get()};
  // A hit goes first: a file read only in part but with a hit takes the rule's action, not the
  // setting for incomplete scans.
  if (IsHit(pair) != kHit) {
    // What was read held nothing; what could not be read is decided by the agent's setting.
    if (output.IsScanIncomplete()) {
      return IncompleteScanDecision(&output, request, IncompleteReasonText(output), fileNameText);
    }
    LogChannel(kLogRoutine, "] scan end:content is not hit.");
    return kDecisionPass;
  }
  bool block = false;
  std::list<_DlpActionItem> chosen;
  CollectActions(pair, *names, &block, &chosen);

  // Indexed by action type, 1 to 6, with slot 0 unused; a type outside that range sets nothing.
  bool has[7] = {};
  for (const auto& a : chosen) {
    if (a.iActionType >= 1 && a.iActionType <= 6) has[a.iActionType] = true;
  }
  const bool reportOnly = has[kActionReportOnly];
  // Passes the list as it stands at the call, so ChooseAction has to mark it first. The code is -1
  // where no user was asked.
  auto report = [&](int32_t actionCode) {
    ReportIncident(reportOnly, output, request, chosen, *names, reportFiles, fileFlag, "",
                   actionCode, reportMode);
  };

  bool shown = false;
  if (has[kActionBlock]) {
    LogChannel(kLogRoutine, "] scan end:content hit,block.");
    std::string notice = NoticeWithHint(ChooseAction(chosen, true, &shown), output, *names);
    if (PopupAllowed(kPrintNoticeGapMs)) PostPopupMessage(nullptr, notice.c_str(), 0);
    report(-1);
    return kDecisionBlock;
  }
  if (has[kActionAskUser]) {
    LogChannel(kLogRoutine, "] scan end:content hit,need user confirm.");
    CEdlpLog log;
    std::string input = ConfirmationWindowInput(fileNameText, log.GetSeverityName(output));
    int result = -1;
    std::string reason;
    if (PopupAllowed(kPrintConfirmGapMs)) {
      CPassPopWindow window;
      result = window.GetUserSelect(input, input.size(), &reason);
    }
    if (result >= 0) {
      std::string choice = result <= 2 ? Cp936ToUtf8(Utf8ToCp936(kChoiceTexts[result])) : "";
      LogChannel(kLogRoutine, "] scan end:user select ---> " + choice + ".\n");
    }
    LogChannel(kLogRoutine, "] scan end:user reason ---> " + reason + ".\n");
    // Refusal, timeout and a window that was held back, results 0, 2 and -1, block alike.
    uint32_t decision = result == kUserPassed ? kDecisionPass : kDecisionBlock;
    // No block action can be in the list here, so either value of the flag marks the first
    // confirmation; its text is not needed.
    ChooseAction(chosen, decision == kDecisionBlock, &shown);
    report(result + 4);
    return decision;
  }
  if (has[kActionAuditAndWarn]) {
    LogChannel(kLogRoutine, "] scan end:content hit,audit and warn.");
    std::string warning = NoticeWithHint(ChooseAction(chosen, false, &shown), output, *names);
    // The print gap is not applied to warnings; an empty text posts nothing.
    if (shown && !warning.empty()) PostPopupMessage(nullptr, warning.c_str(), 0);
    report(-1);
    return kDecisionPass;
  }
  if (has[kActionAudit]) {
    LogChannel(kLogRoutine, "] scan end:content hit,audit.");
    ChooseAction(chosen, false, &shown);
    report(-1);
    return kDecisionPass;
  }
  return kDecisionPass;
}

}  // namespace cg

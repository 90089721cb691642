// Policy variables, results and the tree diagnostic: the out-of-line parts of the SDK classes.
#include <glog/logging.h>
#include <strings.h>

#include <algorithm>

#include "Common/VnPolicy.h"
#include "Common/VnResult.h"
#include "Common/VnTree.h"

namespace vndlp::common {

// Only writes a log line and returns, so the caller still has to deal with the bad index itself.
// The index is signed, so a negative one is logged as it was passed.
void ReportTreeIndexError(uint64_t size, int64_t index) {
  LOG(ERROR) << "index error(size=" << size << ",i=" << index << ")";
}

}  // namespace vndlp::common

namespace vndlp::policyengine {

CVnVariable::CVnVariable(std::string name, std::string userData, VnVariableKind kind)
    : m_strName(std::move(name)), m_strUserData(std::move(userData)), m_eKind(kind) {}
CVnVariable::~CVnVariable() = default;

// A channel condition carries no user data: the base class gets an empty string for it.
CVnChannelCondition::CVnChannelCondition(std::string name, std::vector<std::string> channels,
                                         std::vector<std::string> processes)
    : CVnVariable(std::move(name), std::string(), VnVariableKind::kChannel),
      m_vChannels(std::move(channels)),
      m_vProcesses(std::move(processes)) {}
CVnChannelCondition::~CVnChannelCondition() = default;

namespace {
// The sizes are compared first, so an entry matches only as a whole: "mail" does not match
// "mailer". Letter case is then ignored byte by byte.
bool ContainsNoCase(const std::vector<std::string>& list, const std::string& value) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    return entry.size() == value.size() &&
           strncasecmp(entry.data(), value.data(), entry.size()) == 0;
  });
}
}  // namespace

// An empty list sets no limit, and both lists must agree. With channels {"Mail"} and no processes,
// "mail" is accepted from every process and "print" from none; with both lists empty everything is
// accepted.
bool CVnChannelCondition::Accepts(const std::string& channelName,
                                  const std::string& processName) const {
  if (!m_vChannels.empty() && !ContainsNoCase(m_vChannels, channelName)) return false;
  if (!m_vProcesses.empty() && !ContainsNoCase(m_vProcesses, processName)) return false;
  return true;
}

CVnRule::CVnRule(std::string name, std::string userData, int ruleType, uint32_t ruleId,
                 std::vector<std::string> items, uint32_t minCount)
    : CVnVariable(std::move(name), std::move(userData), VnVariableKind::kRule),
      m_iRuleType(ruleType),
      m_uRuleId(ruleId),
      m_vItems(std::move(items)),
      m_uMinCount(minCount) {}
CVnRule::~CVnRule() = default;

CVnDependentVariable::CVnDependentVariable(std::string name, std::string userData,
                                           std::string expression, VnVariableKind kind)
    : CVnVariable(std::move(name), std::move(userData), kind),
      m_strExpression(std::move(expression)) {}
CVnDependentVariable::~CVnDependentVariable() = default;

// The kind is fixed to kTarget and the expression is kept by the base class; only the severity is
// stored here.
CVnTarget::CVnTarget(std::string name, std::string userData, std::string expression,
                     int severityLevel)
    : CVnDependentVariable(std::move(name), std::move(userData), std::move(expression),
                           VnVariableKind::kTarget),
      m_iSeverityLevel(severityLevel) {}
CVnTarget::~CVnTarget() = default;

CVnResult::~CVnResult() = default;
CVnTargetResult::~CVnTargetResult() = default;
CVnRuleResult::~CVnRuleResult() = default;
CVnKeywordResult::~CVnKeywordResult() = default;
CVnFingerprintResult::~CVnFingerprintResult() = default;
CVnSemanticResult::~CVnSemanticResult() = default;
CVnStandardResult::~CVnStandardResult() = default;

// Replaces any earlier matches. The lists per item are laid end to end in m_vPositions, and each
// record marks one item's run there. Item sizes {2, 0, 3} give five positions, records for item 0
// (start 0, count 2) and item 2 (start 2, count 3), and a match count of 5.
void CVnRuleResult::SetMatches(std::vector<std::vector<CVnPosition>> positionsPerItem) {
  size_t total = 0;
  for (const auto& item : positionsPerItem) total += item.size();
  m_vPositions.clear();
  m_vPositions.reserve(total);
  m_vRecords.clear();
  // Two passes: the storage must not move once records point into it.
  std::vector<std::pair<size_t, uint32_t>> spans;  // start, item
  for (uint32_t item = 0; item < positionsPerItem.size(); ++item) {
    // An item without matches gets no record, so a record's index is not its item number; m_uItem
    // holds that.
    if (positionsPerItem[item].empty()) continue;
    spans.emplace_back(m_vPositions.size(), item);
    m_vPositions.insert(m_vPositions.end(), positionsPerItem[item].begin(),
                        positionsPerItem[item].end());
  }
  for (const auto& [start, item] : spans) {
    CVnMatchRecord record;
    // The record borrows this memory: changing m_vPositions later can leave the pointer dangling.
    record.m_pPositions = m_vPositions.data() + start;
    record.m_uCount = static_cast<uint32_t>(positionsPerItem[item].size());
    record.m_uItem = item;
    m_vRecords.push_back(record);
  }
  // A total beyond 32 bits stays at UINT32_MAX instead of wrapping round to a small count.
  m_uMatchCount = static_cast<uint32_t>(std::min<size_t>(total, UINT32_MAX));
}

}  // namespace vndlp::policyengine

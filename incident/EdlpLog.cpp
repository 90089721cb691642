#include "incident/EdlpLog.h"

namespace cg {

// The incident record's fields are not written yet: every form answers the empty text, which the
// report step never sends.
std::string CEdlpLog::PackageLog(const vndlp::wrapper::CVnOutput& output, RequestMap request,
                                 const std::list<_DlpActionItem>& chosenActions,
                                 const NameMap& nameMap, int32_t actionCode,
                                 const std::string& permitReason) {
  m_strPermitReason = permitReason;
  return "";
}

std::string CEdlpLog::PackageLog(RequestMap request, const std::list<_LogFileEntry>& files,
                                 const std::string& permitReason) {
  m_strPermitReason = permitReason;
  return "";
}

std::string CEdlpLog::GetSeverityName(const vndlp::wrapper::CVnOutput& output) { return ""; }

}  // namespace cg

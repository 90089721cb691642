// CEdlpLog: turns one decision of a channel controller into the incident log the agent uploads, a
// JSON text of typed fields {"fields": [{"name", "value_type", value}, ...]}. A caller makes one on
// its stack for each record.
#ifndef CG_INCIDENT_EDLPLOG_H_
#define CG_INCIDENT_EDLPLOG_H_

#include <cstdint>
#include <list>
#include <string>

#include "Common/VnDLP.h"
#include "channels/RequestRecord.h"
#include "policy/RuleActions.h"

namespace cg {

// One file of the file-list form: its full path (narrow, the process's code page), and an
// in-memory image of its content when there is one.
struct _LogFileEntry {
  std::string strPath;
  const uint8_t* pImage = nullptr;
  uint32_t uImageSize = 0;
};

class CEdlpLog {
 public:
  // The scan form, after a hit: answers the JSON text, or the empty text when nothing was
  // packaged.
  std::string PackageLog(const vndlp::wrapper::CVnOutput& output, RequestMap request,
                         const std::list<_DlpActionItem>& chosenActions, const NameMap& nameMap,
                         int32_t actionCode, const std::string& permitReason);
  // The file-list form, without a scan (big files released unscanned); never empty.
  std::string PackageLog(RequestMap request, const std::list<_LogFileEntry>& files,
                         const std::string& permitReason);
  // The severity name of the output's hit, in code page 936 (for the confirmation window).
  std::string GetSeverityName(const vndlp::wrapper::CVnOutput& output);

 private:
  std::string m_strPermitReason;
};

}  // namespace cg

#endif  // CG_INCIDENT_EDLPLOG_H_

// CEdlpLog: turns one decision of a channel controller into the incident log the agent uploads, a
// JSON text of typed fields {"fields": [{"name", "value_type", value}, ...]} written by RapidJSON's
// pretty writer with 4 spaces per level (docs/incident-log.md shows a whole record).
//
// Two forms:
//   - the scan form, from the engine's output after a hit: base fields, the severity fields (when a
//     tree hit), the file fields, the rule-hit fields (RuleHits.h), the permit reason, "details",
//     "cachet_count", "cachet", "file_download_urls", "is_plus";
//   - the file-list form, for files released without a scan: base fields, the file fields, the
//     permit reason, severity 0, "opt_flag" 1, "file_download_urls".
// Base fields: "event_id", "create_time", "asset_oid", "asset_id", "client_id", "login_account"
// (from the framework's "master" values), then the request's fields, "source_ext", "dest_ext".
// Each record is also logged and written as the debug copy (DebugCopy.h).
//
// The settings block supplies the number of log fragments, the severity table and "is_plus"; each
// call reads its own copy (defaults when it cannot be read). A caller makes one CEdlpLog on its
// stack for each record; records may be built on several threads at once.
#ifndef CG_INCIDENT_EDLPLOG_H_
#define CG_INCIDENT_EDLPLOG_H_

#include <cstdint>
#include <list>
#include <string>

#include "Common/VnDLP.h"
#include "request/RequestRecord.h"
#include "incident/LogFields.h"
#include "policystate/RuleActions.h"

namespace cg {

// One file of the file-list form: its full path (narrow, the process's code page), and an
// in-memory image of its content when there is one.
struct _LogFileEntry {
  std::string strPath;
  const uint8_t* pImage = nullptr;
  uint32_t uImageSize = 0;
  std::string strName;  // the name to record (narrow); empty: the path's
  int64_t iSize = -1;   // the size to record; -1: the image's, else what the file system says
};

// The file collections of a scan-form record, filled tree by tree.
struct _LogFileCollections {
  std::list<std::string> positions;  // UTF-8 paths
  std::list<int64_t> sizes;
  LogWriter* names = nullptr;  // an open array
  LogWriter* md5s = nullptr;   // an open array
};

class CEdlpLog {
 public:
  // The scan form, after a hit: answers the JSON text, or the empty text when the output has no
  // result trees. Match records of `output` may be cut to the fragment limit.
  std::string PackageLog(const vndlp::wrapper::CVnOutput& output, RequestMap request,
                         const std::list<_DlpActionItem>& chosenActions, const NameMap& nameMap,
                         int32_t actionCode, const std::string& permitReason);
  // The file-list form, without a scan (big files released unscanned); never empty.
  std::string PackageLog(RequestMap request, const std::list<_LogFileEntry>& files,
                         const std::string& permitReason);
  // The file-list form for a scan that could not read all of its content and found no hit:
  // "scan_incomplete" holds `reason` and "opt_flag" the decision's code (3 blocked, 1 passed, 4 to
  // 6 the user's confirmation as in the scan form).
  std::string PackageIncompleteLog(RequestMap request, const std::list<_LogFileEntry>& files,
                                   const std::string& reason, int32_t optFlag);
  // The severity name of the output's first hit that the severity table names, in code page 936;
  // "未定义" (code page 936) when there is none (for the confirmation window).
  std::string GetSeverityName(const vndlp::wrapper::CVnOutput& output);

  // The steps of the forms.
  void GetBaseInfoJson(LogWriter& writer, const RequestMap& request);
  void GetSeverity(LogWriter& writer, const vndlp::policyengine::CVnResult* hitResult,
                   const std::list<_DlpActionItem>& chosenActions, int32_t actionCode);
  // Records the root file of the content node `fragmentIndex` (clamped to the last node) once per
  // record: answers 1 when it recorded a new file, else 0.
  int GetInFileInfo(const vndlp::wrapper::CVnContentTree& contentTree, int fragmentIndex,
                    _LogFileCollections* files);
  // The framework's value of `key` in section "master"; the empty text on failure.
  std::string GetKeyValueEx(const std::string& key);

  // "opt_flag": the action code when it is above 0, else from the chosen actions.
  static int32_t OptFlag(const std::list<_DlpActionItem>& chosenActions, int32_t actionCode);

 private:
  std::string PackageFileList(RequestMap request, const std::list<_LogFileEntry>& files,
                              const std::string& permitReason, const std::string& incompleteReason,
                              int32_t optFlag);

  std::string m_strPermitReason;
};

}  // namespace cg

#endif  // CG_INCIDENT_EDLPLOG_H_

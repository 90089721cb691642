// How incident logs and notices leave the module: the report step of the scan-end decision with
// its report modes, the big-file release report, and popup-message posting.
#ifndef CG_INCIDENT_REPORTING_H_
#define CG_INCIDENT_REPORTING_H_

#include <cstdint>
#include <list>
#include <string>

#include "Common/VnDLP.h"
#include "request/RequestRecord.h"
#include "incident/EdlpLog.h"
#include "policystate/RuleActions.h"

namespace cg {

inline constexpr const char* kLogTypeDlp = "data_leakage_prevent";

// Report modes: 0 and 3 courier without a file list, 1 framework report, 2 courier with the
// caller's file list; any other sends nothing.
inline constexpr int kReportCourier = 0;
inline constexpr int kReportFramework = 1;
inline constexpr int kReportCourierWithFiles = 2;
inline constexpr int kReportCourierToo = 3;

// The report step: packages the scan-form log of `output` and sends it by `reportMode`.
// `fileList` receives the courier's file paths in mode 2 (may be null otherwise). The permit
// reason given is not used: each report packages its log with an empty one. Runs on the caller's
// thread.
void ReportIncident(bool hasReportOnlyAction, const vndlp::wrapper::CVnOutput& output,
                    const RequestMap& request, const std::list<_DlpActionItem>& chosenActions,
                    const NameMap& nameMap, std::list<std::string>* fileList, bool fileFlag,
                    const std::string& permitReason, int32_t actionCode, int reportMode);

// The big-file release report: the file-list form with the permit reason "大文件自动放行",
// uploaded through the courier when the text is not empty.
void ReportBigFileRelease(const RequestMap& request, const std::list<_LogFileEntry>& files);

// The report of a decision on content that could not be read in full and held no hit: the
// file-list form over the caller's files of `output` (none without an output), with `reason` and
// the decision's code (3 blocked, 1 passed, 4 to 6 as confirmed), uploaded through the courier.
void ReportIncompleteScan(const vndlp::wrapper::CVnOutput* output, const RequestMap& request,
                          const std::string& reason, int32_t optFlag);

// Posts a notice for the user (message body `body`, UTF-8) off the caller's thread: a poster
// thread that is idle takes it, or a new one when all are busy, so a notice never waits for
// another. Answers true when a poster took it; false when the framework is missing or does not
// want pop-up windows. `first` and `number` travel with the request but are not sent.
bool PostPopupMessage(const char* first, const char* body, int32_t number);

// Waits until the posters have posted what they were given and ended (at the module's detach,
// before the logger goes). Notices posted later go on a thread of their own each.
void StopPostingNotices();

}  // namespace cg

#endif  // CG_INCIDENT_REPORTING_H_

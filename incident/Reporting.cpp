/*
 * Turns a decision into log text with CEdlpLog and hands it to the process-wide ReportUploader by
 * the road the report mode selects. An empty text ends a report before the uploader is asked.
 */
#include "incident/Reporting.h"

#include "incident/ReportUploader.h"
#include "support/Log.h"

namespace cg {

void ReportIncident(bool hasReportOnlyAction, const vndlp::wrapper::CVnOutput& output,
                    const RequestMap& request, const std::list<_DlpActionItem>& chosenActions,
                    const NameMap& nameMap, std::list<std::string>* fileList, bool fileFlag,
                    const std::string& permitReason, int32_t actionCode, int reportMode) {
  (void)permitReason;  // each report packages its log with an empty permit reason
  // Relies on the order of the mode constants: a mode added outside this range is dropped here.
  if (reportMode < kReportCourier || reportMode > kReportCourierToo) return;
  CEdlpLog log;
  std::string text = log.PackageLog(output, request, chosenActions, nameMap, actionCode, "");
  if (text.empty()) return;
  auto& uploader = ReportUploader::Instance();
  // The caller's files go along only for a report-only action; otherwise the text travels alone.
  if (reportMode == kReportCourierWithFiles) {
    if (hasReportOnlyAction) {
      uploader.UploadWithFiles(text, fileList, kLogTypeDlp, fileFlag);
    } else {
      uploader.Upload(text, kLogTypeDlp);
    }
    return;
  }
  if (reportMode == kReportFramework) return;  // the framework road joins with the incident log
  // The remaining modes never attach the caller's files: the uploader gets an empty local list,
  // and `fileList` stays untouched.
  std::list<std::string> none;
  bool sent = hasReportOnlyAction ? uploader.UploadWithFiles(text, &none, kLogTypeDlp, false)
                                  : uploader.Upload(text, kLogTypeDlp);
  if (sent) LogLine(kLogFailure, std::u16string_view(u"[dlp][channelguard][base] report log file."));
}

void ReportBigFileRelease(const RequestMap& request, const std::list<_LogFileEntry>& files) {
  CEdlpLog log;
  std::string text = log.PackageLog(request, files, "\xE5\xA4\xA7\xE6\x96\x87\xE4\xBB\xB6\xE8\x87\xAA\xE5\x8A\xA8\xE6\x94\xBE\xE8\xA1\x8C");
  if (!text.empty()) ReportUploader::Instance().Upload(text, kLogTypeDlp);
}

}  // namespace cg

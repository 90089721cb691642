#include "incident/Reporting.h"

#include "incident/ExplainedDecision.h"
#include "incident/ReportUploader.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

// The framework road: the agent takes the log as a report.
void ReportThroughFramework(const std::string& text) {
  NSFRAMEWORK::SimpleString message(u"internal init pointer failed");
  Base::KORRESULT code = -1;
  auto external = GetModuleInterface<NSFRAMEWORK::IFrameworkExternal>(
      kModuleFrameworkExternal, NSFRAMEWORK::IID_IFrameworkExternal);
  if (external) {
    message.Clear();
    code = external->ReportLog(kLogTypeDlp, text.c_str(), 0, &message);
  }
  if (code == 0) {
    LogLine(kLogRoutine, std::string_view("[dlp][channelguard][base] report log success."));
  } else {
    LogLine(kLogFailure, "[dlp][channelguard][base] report log failed, code=" +
                             std::to_string(code) + ", msg=" + Utf16ToUtf8(message.str()));
  }
}

}  // namespace

void ReportIncident(bool hasReportOnlyAction, const vndlp::wrapper::CVnOutput& output,
                    const RequestMap& request, const std::list<_DlpActionItem>& chosenActions,
                    const NameMap& nameMap, std::list<std::string>* fileList, bool fileFlag,
                    const std::string& permitReason, int32_t actionCode, int reportMode) {
  (void)permitReason;  // each report packages its log with an empty permit reason
  if (reportMode < kReportCourier || reportMode > kReportCourierToo) return;
  CEdlpLog log;
  std::string text = log.PackageLog(output, request, chosenActions, nameMap, actionCode, "");
  if (text.empty()) return;
  auto& uploader = ReportUploader::Instance();
  if (reportMode == kReportFramework) {
    ReportThroughFramework(text);
    return;
  }
  // The engine's explanation of the scan (when the output was explained) stays beside the log,
  // with the decision on the collected actions added to it.
  const std::string explanation = ExplanationWithDecision(output.GetExplanation(), chosenActions);
  if (reportMode == kReportCourierWithFiles) {
    if (hasReportOnlyAction) {
      uploader.UploadWithFiles(text, fileList, kLogTypeDlp, fileFlag, explanation);
    } else {
      uploader.Upload(text, kLogTypeDlp, explanation);
    }
    return;
  }
  std::list<std::string> none;
  bool sent = hasReportOnlyAction
                  ? uploader.UploadWithFiles(text, &none, kLogTypeDlp, false, explanation)
                  : uploader.Upload(text, kLogTypeDlp, explanation);
  if (sent)
    LogLine(kLogFailure, std::u16string_view(u"[dlp][channelguard][base] report log file."));
}

void ReportIncompleteScan(const vndlp::wrapper::CVnOutput* output, const RequestMap& request,
                          const std::string& reason, int32_t optFlag) {
  std::list<_LogFileEntry> files;
  if (output != nullptr) {
    const auto& content = output->GetExtractContentTree();
    for (size_t i = 1; i < content.Size(); ++i) {
      const auto* file = dynamic_cast<const vndlp::common::CVnRootFile*>(content[i]);
      if (file == nullptr || file->level != 1) continue;  // the caller's own files only
      if (!file->path.empty()) {
        files.push_back(_LogFileEntry{file->path, nullptr, 0});
      } else if (file->data != nullptr && file->size != vndlp::common::kSizeUnknown) {
        files.push_back(_LogFileEntry{"", file->data, file->size});
      }
    }
  }
  CEdlpLog log;
  std::string text = log.PackageIncompleteLog(request, files, reason, optFlag);
  if (!text.empty()) ReportUploader::Instance().Upload(text, kLogTypeDlp);
}

void ReportBigFileRelease(const RequestMap& request, const std::list<_LogFileEntry>& files) {
  CEdlpLog log;
  std::string text = log.PackageLog(
      request, files,
      "\xE5\xA4\xA7\xE6\x96\x87\xE4\xBB\xB6\xE8\x87\xAA\xE5\x8A\xA8\xE6\x94\xBE\xE8\xA1\x8C");
  if (!text.empty()) ReportUploader::Instance().Upload(text, kLogTypeDlp);
}

}  // namespace cg

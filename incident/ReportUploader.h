// ReportUploader: the process-wide gateway to the report courier library (ReportCourier.so), which
// keeps and uploads incident logs. Created empty; InitUpLoad loads the library; the courier's
// upload interface is obtained on first need. Thread-safe: the courier accepts concurrent calls.
#ifndef CG_INCIDENT_REPORTUPLOADER_H_
#define CG_INCIDENT_REPORTUPLOADER_H_

#include <list>
#include <string>

namespace cg {

class ReportUploader {
 public:
  static ReportUploader& Instance();

  // Loads the courier library at `path` unless one is loaded (an empty path is refused), then
  // initialises its upload interface. Answers whether the interface is there.
  bool Init(const std::string& path);

  // Hands one log to the courier; false when the text is empty or there is no courier.
  bool Upload(const std::string& logText, const std::string& logType);
  // The same with the log's attached documents: their paths (code page 936) are appended to
  // *fileList; each gets `fileFlag` when it lies in the module's temporary-file folder.
  bool UploadWithFiles(const std::string& logText, std::list<std::string>* fileList,
                       const std::string& logType, bool fileFlag);

 private:
  ReportUploader() = default;
};

}  // namespace cg

#endif  // CG_INCIDENT_REPORTUPLOADER_H_

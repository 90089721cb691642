#include "incident/ReportUploader.h"

namespace cg {

// No courier library is bound yet: nothing is accepted.
ReportUploader& ReportUploader::Instance() {
  static ReportUploader instance;  // until the module unloads
  return instance;
}

bool ReportUploader::Init(const std::string& path) { return false; }

bool ReportUploader::Upload(const std::string& logText, const std::string& logType) {
  return false;
}

bool ReportUploader::UploadWithFiles(const std::string& logText, std::list<std::string>* fileList,
                                     const std::string& logType, bool fileFlag) {
  return false;
}

}  // namespace cg

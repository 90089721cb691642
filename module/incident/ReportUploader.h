// ReportUploader: the process-wide gateway to the report courier library (ReportCourier.so), which
// keeps and uploads incident logs (courier/IUploadFile.h). Created empty; InitUpLoad loads the
// library; the courier's upload interface is obtained on first need (a lookup that two threads
// may make at once: both get the same process-wide instance). The courier owns its object: this
// class never frees it, it asks it to release itself. Thread-safe: the courier accepts concurrent
// calls.
#ifndef CG_INCIDENT_REPORTUPLOADER_H_
#define CG_INCIDENT_REPORTUPLOADER_H_

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include "courier/IUploadFile.h"

namespace cg {

class ReportUploader {
 public:
  static ReportUploader& Instance();

  // Loads the courier library at `path` unless one is loaded (an empty path is refused), then
  // initialises its upload interface (slot 0 with 0). Answers whether the interface is there.
  bool Init(const std::string& path);

  // Hands one log to the courier; false when the text is empty or there is no courier. A
  // non-empty `explanation` (the engine's, of the scan behind the log) is kept beside the log.
  bool Upload(const std::string& logText, const std::string& logType,
              const std::string& explanation = "");
  // The same with the log's attached documents (the files the log names): their paths (code page
  // 936) are appended to *fileList (may be null); each is marked with `fileFlag` when it lies in
  // the module's temporary-file folder (COMMON_APPDATA/dlptemp/, compared without regard to case),
  // else false, before the log goes to the courier with them.
  bool UploadWithFiles(const std::string& logText, std::list<std::string>* fileList,
                       const std::string& logType, bool fileFlag,
                       const std::string& explanation = "");

  // For an orderly unload (and tests): asks the interface to release itself (slot 1) and frees
  // the library. A later Init starts again.
  void Release();

 private:
  ReportUploader() = default;
  // The interface, fetched from the library on first need; null without library or export.
  Courier::IUploadFile* Interface();

  std::mutex m_mutex;  // guards loading and freeing the library
  std::atomic<void*> m_hLibrary{nullptr};
  std::atomic<Courier::IUploadFile*> m_pInstance{nullptr};
};

// The module's temporary-file folder as the courier compares it: COMMON_APPDATA + "/dlptemp/".
std::string TemporaryFileFolder();

}  // namespace cg

#endif  // CG_INCIDENT_REPORTUPLOADER_H_

// ReportCourier.so: the agent's report courier. It keeps every log it accepts in the incident
// spool (IncidentSpool.h) before it answers, so a log it accepted is never lost, and, when an
// upload address is configured, sends the spool to the management server (SpoolUploader.h).
//
// Configuration: section [report] of DIR/conf/agent.conf, read when the courier is initialised
// and before every upload pass:
//   upload_url        http(s) address that takes the logs; absent or empty: logs stay spooled
//   ca_file           certificate bundle for https (default: the system's)
//   timeout_ms        one request (default 30000)
//   retry_initial_ms  wait after a failed pass (default 1000), doubled up to retry_max_ms
//   retry_max_ms      (default 300000)
//   rescan_ms         how often the spool is looked at without news (default 30000)
//   max_copy_bytes    largest document of which a copy is kept (default 64 MiB)
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AgentTree.h"
#include "CourierLog.h"
#include "IncidentSpool.h"
#include "SpoolUploader.h"
#include "Text.h"
#include "courier/IUploadFile.h"
#include "kor/KORBase.h"
#include "platform/Paths.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace reportcourier {
namespace {

void Anchor() {}

// The tree this library belongs to: DIR/dlp/x86/ReportCourier.so.
const korbase::AgentTree& Tree() {
  static const korbase::AgentTree tree = korbase::DiscoverAgentTree(
      korbase::FolderAbove(korbase::LoadedObjectFolder(reinterpret_cast<const void*>(&Anchor)), 2));
  return tree;
}

UploadSettings ReadSettings() {
  korbase::IniSections ini = korbase::ReadAgentConf(Tree());
  UploadSettings s;
  s.url = korbase::IniValue(ini, "report", "upload_url");
  s.caFile = korbase::IniValue(ini, "report", "ca_file");
  s.timeoutMs = korbase::IniNumber(ini, "report", "timeout_ms", 30000, 100, 3600000);
  s.retryInitialMs = korbase::IniNumber(ini, "report", "retry_initial_ms", 1000, 10, 3600000);
  s.retryMaxMs = korbase::IniNumber(ini, "report", "retry_max_ms", 300000, s.retryInitialMs, 86400000);
  s.rescanMs = korbase::IniNumber(ini, "report", "rescan_ms", 30000, 50, 86400000);
  return s;
}

class CFileItem : public Courier::IUploadFileItem {
 public:
  explicit CFileItem(const std::string& utf8Path)
      : m_utf8Path(utf8Path),
        m_path(korbase::ToUtf16(utf8Path)),
        m_name(korbase::ToUtf16(cg::platform::BaseName(utf8Path))) {}

  uint64_t GetSize() override {
    struct stat st {};
    return ::stat(m_utf8Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  }
  const char16_t* GetName() override { return m_name.c_str(); }
  const char16_t* GetPath() override { return m_path.c_str(); }
  bool Exists() override {
    struct stat st {};
    return ::stat(m_utf8Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool GetKeepCopy() override { return m_bKeepCopy; }
  void SetKeepCopy(bool keepCopy) override { m_bKeepCopy = keepCopy; }

  const std::string& Utf8Path() const { return m_utf8Path; }

 private:
  std::string m_utf8Path;
  std::u16string m_path;
  std::u16string m_name;
  bool m_bKeepCopy = false;
};

}  // namespace
}  // namespace reportcourier

namespace Courier {
struct UploadFileList {
  std::vector<std::unique_ptr<reportcourier::CFileItem>> items;
};
}  // namespace Courier

namespace reportcourier {
namespace {

class CCourier : public Courier::IUploadFile {
 public:
  CCourier()
      : m_spool(cg::platform::JoinPath(Tree().stateDir, "spool/incidents"),
                uint64_t(korbase::IniNumber(korbase::ReadAgentConf(Tree()), "report", "max_copy_bytes",
                                            int64_t(CIncidentSpool::kDefaultMaxCopyBytes), 0,
                                            int64_t(1) << 40))),
        m_uploader(&m_spool, &ReadSettings) {
    SetCourierLogFile(cg::platform::JoinPath(Tree().logDir, "ReportCourier.log"));
  }

  void Initialise(int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInitialised) {
      cg::platform::MakeDirs(m_spool.Folder(), 0700);
      m_spool.CleanLeftovers(600);
      m_bInitialised = true;
    }
    if (!ReadSettings().url.empty()) {
      m_uploader.Start();
      StopAtUnload(this);
    }
  }

  void Release() override {
    m_uploader.Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInitialised = false;
  }

  bool UploadWithFiles(int32_t& count, Courier::UploadFileList* files, const char* logText,
                       const char* logType) override {
    if (logText == nullptr || logType == nullptr || count < 0) return false;
    std::vector<DocumentToKeep> documents;
    if (files != nullptr) {
      for (int32_t i = 0; i < count && size_t(i) < files->items.size(); ++i) {
        documents.push_back({files->items[size_t(i)]->Utf8Path(), files->items[size_t(i)]->GetKeepCopy()});
      }
    }
    if (!Keep(logText, logType, documents)) return false;
    count = int32_t(documents.size());
    return true;
  }

  bool Upload(const char* logText, const char* logType) override {
    if (logText == nullptr || logType == nullptr) return false;
    return Keep(logText, logType, {});
  }

  bool UploadExplained(int32_t& count, Courier::UploadFileList* files, const char* logText, const char* logType,
                       const char* explanation) override {
    if (logText == nullptr || logType == nullptr || count < 0) return false;
    std::vector<DocumentToKeep> documents;
    if (files != nullptr) {
      for (int32_t i = 0; i < count && size_t(i) < files->items.size(); ++i) {
        documents.push_back({files->items[size_t(i)]->Utf8Path(), files->items[size_t(i)]->GetKeepCopy()});
      }
    }
    std::string id;
    if (!Keep(logText, logType, documents, &id)) return false;
    count = int32_t(documents.size());
    std::string why;
    if (explanation != nullptr && *explanation != '\0' && !m_spool.KeepExplanation(id, explanation, &why)) {
      CourierLog("the explanation of incident " + id + " was not kept: " + why);
    }
    return true;
  }

  int32_t GetAttachedFiles(const char* logText, Courier::UploadFileList** files) override {
    if (files == nullptr) return 0;
    *files = nullptr;
    if (logText == nullptr) return 0;
    std::vector<std::string> paths = CIncidentSpool::DocumentsOfLog(logText);
    if (paths.empty()) return 0;
    auto list = std::make_unique<Courier::UploadFileList>();
    for (const std::string& path : paths) list->items.push_back(std::make_unique<CFileItem>(path));
    *files = list.release();
    return int32_t((*files)->items.size());
  }

  void FreeFileList(Courier::UploadFileList* files) override { delete files; }

  int32_t GetPendingCount() override { return int32_t(m_spool.List().size()); }

  Courier::IUploadFileItem* GetFileItem(Courier::UploadFileList* files, int32_t count,
                                        int32_t index) override {
    if (files == nullptr || index < 0 || index >= count || size_t(index) >= files->items.size()) {
      return nullptr;
    }
    return files->items[size_t(index)].get();
  }

  void StopUploads() { m_uploader.Stop(); }

 private:
  bool Keep(const char* logText, const char* logType, const std::vector<DocumentToKeep>& documents,
            std::string* kept = nullptr) {
    std::string id, why;
    if (!m_spool.Add(logType, logText, "courier", documents, &id, &why)) {
      CourierLog(std::string("a log was refused: ") + why);
      return false;
    }
    if (kept != nullptr) *kept = id;
    m_uploader.Wake();
    return true;
  }

  // The upload thread ends before the library goes (dlclose or process exit), and before the TLS
  // library's own exit handlers run: this guard is made after libcurl was initialised, so it is
  // destroyed first.
  static void StopAtUnload(CCourier* courier) {
    struct Guard {
      CCourier* courier;
      ~Guard() { courier->StopUploads(); }
    };
    static Guard guard{courier};
  }

  CIncidentSpool m_spool;
  CSpoolUploader m_uploader;
  std::mutex m_mutex;
  bool m_bInitialised = false;
};

}  // namespace
}  // namespace reportcourier

KOR_EXPORT Courier::IUploadFile* GetUploadFileInstance() {
  // One courier per process; it lives until the process ends (callers never free it), also when a
  // caller unloads the library while another thread still holds the object.
  static reportcourier::CCourier* courier = [] {
    auto* made = new reportcourier::CCourier();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(made);  // kept on purpose, not lost
#endif
    return made;
  }();
  return courier;
}

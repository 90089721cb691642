// ReportCourier.so: the agent's report courier. It keeps every log it accepts in the incident
// spool (agent/spool/IncidentSpool.h) before it answers, so a log it accepted is never lost, and
// delivers the spool to every configured sink (the management server's HTTP upload, syslog, RELP,
// an ECS file), each on its own thread (SinkWorker.h); a log leaves the spool once every sink has
// it.
//
// Configuration: section [report] of DIR/conf/agent.conf (CourierSettings.h), read when the
// courier is initialised and before every pass; besides the sinks:
//   timeout_ms        one request or connection (default 30000)
//   retry_initial_ms  wait after a failed pass (default 1000), doubled up to retry_max_ms
//   retry_max_ms      (default 300000)
//   rescan_ms         how often the spool is looked at without news (default 30000)
//   max_copy_bytes    largest document of which a copy is kept (default 64 MiB)
//   max_spool_entries the spool's bound: beyond it a log is refused and the log says so
//                     (default 100000)
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AgentTree.h"
#include "CourierLog.h"
#include "agent/spool/IncidentSpool.h"
#include "CourierSettings.h"
#include "SinkWorker.h"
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

CourierSettings ReadSettings() { return ReadCourierSettings(korbase::ReadAgentConf(Tree())); }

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
                uint64_t(korbase::IniNumber(
                    korbase::ReadAgentConf(Tree()), "report", "max_copy_bytes",
                    int64_t(CIncidentSpool::kDefaultMaxCopyBytes), 0, int64_t(1) << 40))) {
    SetCourierLogFile(cg::platform::JoinPath(Tree().logDir, "ReportCourier.log"));
    for (const std::string& name : AllSinkNames()) {
      m_workers.push_back(std::make_unique<CSinkWorker>(name, &m_spool, &ReadSettings));
    }
  }

  void Initialise(int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInitialised) {
      cg::platform::MakeDirs(m_spool.Folder(), 0700);
      m_spool.CleanLeftovers(600);
      m_bInitialised = true;
    }
    const CourierSettings settings = ReadSettings();
    for (const std::string& problem : settings.problems) CourierLog(problem);
    if (!settings.sinks.empty()) {
      for (auto& worker : m_workers) worker->Start();
      StopAtUnload(this);
    }
    m_pending = int64_t(m_spool.List().size());
    m_countedAt = std::chrono::steady_clock::now();
  }

  void Release() override {
    StopUploads();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInitialised = false;
  }

  bool UploadWithFiles(int32_t& count, Courier::UploadFileList* files, const char* logText,
                       const char* logType) override {
    if (logText == nullptr || logType == nullptr || count < 0) return false;
    std::vector<DocumentToKeep> documents;
    if (files != nullptr) {
      for (int32_t i = 0; i < count && size_t(i) < files->items.size(); ++i) {
        documents.push_back(
            {files->items[size_t(i)]->Utf8Path(), files->items[size_t(i)]->GetKeepCopy()});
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

  bool UploadExplained(int32_t& count, Courier::UploadFileList* files, const char* logText,
                       const char* logType, const char* explanation) override {
    if (logText == nullptr || logType == nullptr || count < 0) return false;
    std::vector<DocumentToKeep> documents;
    if (files != nullptr) {
      for (int32_t i = 0; i < count && size_t(i) < files->items.size(); ++i) {
        documents.push_back(
            {files->items[size_t(i)]->Utf8Path(), files->items[size_t(i)]->GetKeepCopy()});
      }
    }
    // The explanation goes into the spool with the log, in one write.
    if (!Keep(logText, logType, documents, explanation != nullptr ? explanation : "")) {
      return false;
    }
    count = int32_t(documents.size());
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

  void StopUploads() {
    for (auto& worker : m_workers) worker->Stop();
  }

 private:
  bool Keep(const char* logText, const char* logType, const std::vector<DocumentToKeep>& documents,
            std::string_view explanation = {}) {
    if (SpoolIsFull()) return false;
    cg::Result<std::string> id = m_spool.Add(logType, logText, "courier", documents, explanation);
    if (!id.ok() && !explanation.empty()) {
      // The log matters more than its explanation: it is kept alone.
      const cg::Status lost = id.status();
      id = m_spool.Add(logType, logText, "courier", documents);
      if (id.ok()) {
        CourierLog("the explanation of incident " + *id + " was not kept: " + lost.message());
      }
    }
    if (!id.ok()) {
      CourierLog(std::string("a log was refused: ") + id.status().message());
      return false;
    }
    ++m_pending;
    for (auto& worker : m_workers) worker->Wake();
    return true;
  }

  // The spool is the buffer for collectors that are down: bounded by max_spool_entries. The
  // count is taken from the folder at most once a second and kept up by the adds between.
  bool SpoolIsFull() {
    std::lock_guard<std::mutex> lock(m_countMutex);
    const int64_t limit = SpoolLimitLocked();
    const auto now = std::chrono::steady_clock::now();
    // A full spool is counted again at most once a second too, so refusing stays cheap.
    if (now - m_countedAt > std::chrono::seconds(1)) {
      m_pending = int64_t(m_spool.List().size());
      m_countedAt = now;
    }
    if (m_pending < limit) {
      m_bFull = false;
      return false;
    }
    if (!m_bFull || now - m_fullLoggedAt > std::chrono::seconds(60)) {
      CourierLog("the spool is full (" + std::to_string(m_pending) + " logs, max_spool_entries " +
                 std::to_string(limit) + "): a log was refused");
      m_fullLoggedAt = now;
    }
    m_bFull = true;
    return true;
  }

  // max_spool_entries of agent.conf. The file is read again only when what stat(2) tells of it
  // changed; a file changed within the last two seconds is read every time, because a second
  // write of the same size within the file system's timestamp granularity would look unchanged.
  int64_t SpoolLimitLocked() {
    const std::string path = cg::platform::JoinPath(Tree().configDir, "agent.conf");
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    ConfSignature now{present,
                      present ? uint64_t(st.st_dev) : 0,
                      present ? uint64_t(st.st_ino) : 0,
                      present ? int64_t(st.st_size) : -1,
                      present ? st.st_mtim.tv_sec : 0,
                      present ? st.st_mtim.tv_nsec : 0,
                      present ? st.st_ctim.tv_sec : 0,
                      present ? st.st_ctim.tv_nsec : 0};
    if (m_limitKnown && now == m_confSignature) return m_spoolLimit;
    m_spoolLimit = korbase::IniNumber(korbase::ReadAgentConf(Tree()), "report",
                                      "max_spool_entries", 100000, 1, 100000000);
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t newest = std::max(now.mtimeSec, now.ctimeSec);
    m_limitKnown = clock.tv_sec - newest >= 2;
    m_confSignature = now;
    return m_spoolLimit;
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
  std::vector<std::unique_ptr<CSinkWorker>> m_workers;
  std::mutex m_mutex;
  bool m_bInitialised = false;
  std::mutex m_countMutex;
  std::atomic<int64_t> m_pending{0};
  std::chrono::steady_clock::time_point m_countedAt{};
  std::chrono::steady_clock::time_point m_fullLoggedAt{};
  bool m_bFull = false;
  // What stat(2) told of agent.conf when max_spool_entries was last read (under m_countMutex).
  struct ConfSignature {
    bool present = false;
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const ConfSignature&) const = default;
  };
  ConfSignature m_confSignature;
  bool m_limitKnown = false;
  int64_t m_spoolLimit = 100000;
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

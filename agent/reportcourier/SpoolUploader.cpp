#include "SpoolUploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "CourierLog.h"
#include "platform/Paths.h"

namespace reportcourier {
namespace {

std::once_flag g_curlOnce;

struct Abort {
  const std::atomic<bool>* stop;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Stop() asks a transfer in progress to end.
  return static_cast<Abort*>(user)->stop->load() ? 1 : 0;
}

}  // namespace

CSpoolUploader::CSpoolUploader(CIncidentSpool* spool, UploadSettings (*readSettings)())
    : m_pSpool(spool), m_readSettings(readSettings) {}

CSpoolUploader::~CSpoolUploader() { Stop(); }

void CSpoolUploader::Start() {
  std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) return;
  m_bStop = false;
  m_thread = std::thread(&CSpoolUploader::Run, this);
}

void CSpoolUploader::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void CSpoolUploader::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWoken = true;
  }
  m_wake.notify_all();
}

void CSpoolUploader::Run() {
  int64_t backoffMs = 0;
  for (;;) {
    UploadSettings settings = m_readSettings();
    PassResult result = settings.url.empty() ? PassResult::kDone : Pass(settings);
    int64_t waitMs = settings.rescanMs;
    bool wakeable = true;
    if (result == PassResult::kFailed) {
      backoffMs = backoffMs == 0 ? settings.retryInitialMs : std::min(backoffMs * 2, settings.retryMaxMs);
      waitMs = backoffMs;
      wakeable = false;  // a server that failed is not asked again before its time
    } else {
      backoffMs = 0;
      if (result == PassResult::kBusy) waitMs = std::min<int64_t>(settings.rescanMs, 1000);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    m_wake.wait_until(lock, deadline, [&] { return m_bStop || (wakeable && m_bWoken); });
    if (m_bStop) return;
    m_bWoken = false;
  }
}

CSpoolUploader::PassResult CSpoolUploader::Pass(const UploadSettings& settings) {
  const std::string lockPath = cg::platform::JoinPath(m_pSpool->Folder(), ".upload.lock");
  cg::platform::MakeDirs(m_pSpool->Folder(), 0700);
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) return PassResult::kFailed;
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    return PassResult::kBusy;  // another process sends this spool
  }
  PassResult result = PassResult::kDone;
  for (const std::string& id : m_pSpool->List()) {
    if (m_bStop) break;
    SpoolEntry entry;
    std::string why;
    if (!m_pSpool->Read(id, &entry, &why)) {
      // A broken entry stays for an administrator to look at; the others still go out.
      CourierLog("incident " + id + " cannot be read: " + why);
      continue;
    }
    if (!Send(settings, entry)) {
      result = PassResult::kFailed;
      break;
    }
    if (!m_pSpool->Remove(id)) CourierLog("incident " + id + " was sent but cannot be removed");
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return result;
}

bool CSpoolUploader::Send(const UploadSettings& settings, const SpoolEntry& entry) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  Abort abort{&m_bStop};
  if (m_bStop) {
    curl_easy_cleanup(curl);
    return false;
  }
  curl_mime* mime = curl_mime_init(curl);
  auto addText = [&](const char* name, const std::string& value, const char* type) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
    if (type != nullptr) curl_mime_type(part, type);
  };
  addText("incident_id", entry.id, nullptr);
  addText("log_type", entry.logType, nullptr);
  addText("received", std::to_string(entry.received), nullptr);
  addText("log", entry.logText, "application/json");
  for (const SpoolDocument& document : entry.documents) {
    if (document.copy.empty()) continue;
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "document");
    curl_mime_filedata(part, cg::platform::JoinPath(m_pSpool->Folder(), document.copy).c_str());
    curl_mime_filename(part, cg::platform::BaseName(document.path).c_str());
  }
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings.timeoutMs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<int64_t>(settings.timeoutMs, 10000)));
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
  if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    CourierLog("incident " + entry.id + " not sent: " + curl_easy_strerror(code));
    return false;
  }
  if (status < 200 || status > 299) {
    CourierLog("incident " + entry.id + " refused by the server: HTTP " + std::to_string(status));
    return false;
  }
  CourierLog("incident " + entry.id + " sent: HTTP " + std::to_string(status));
  return true;
}

}  // namespace reportcourier

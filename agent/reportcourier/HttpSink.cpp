// The HTTP upload as a sink: one multipart/form-data POST per log to upload_url (http or https
// only, no redirects, the server's certificate verified) with the parts "incident_id",
// "log_type", "received", "log" (the log text, application/json, masked as upload_mask says) and
// one "document" part per kept copy (named after the original file). A 2xx answer means the
// server took the log; anything else stops the batch.
#include <curl/curl.h>

#include <mutex>

#include "CourierLog.h"
#include "Masking.h"
#include "Sinks.h"
#include "platform/Paths.h"

namespace reportcourier {
namespace {

std::once_flag g_curlOnce;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // The courier's stop asks a transfer in progress to end.
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

class CHttpSink : public BatchSink {
 public:
  CHttpSink(const SinkSettings& settings, std::string spoolFolder, const std::atomic<bool>* stop)
      : m_settings(settings), m_folder(std::move(spoolFolder)), m_pStop(stop) {
    std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  bool Connected() const override { return m_bConnected; }

 private:
  size_t DeliverBatch(const std::vector<SpoolEntry>& batch, std::string* why) override {
    size_t done = 0;
    for (const SpoolEntry& entry : batch) {
      if (m_pStop->load() || !Send(entry, why)) break;
      ++done;
    }
    return done;
  }

  bool Send(const SpoolEntry& entry, std::string* why) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    curl_mime* mime = curl_mime_init(curl);
    const std::string log = MaskLog(entry.logText, m_settings.mask);
    auto addText = [&](const char* name, const std::string& value, const char* type) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name);
      curl_mime_data(part, value.data(), value.size());
      if (type != nullptr) curl_mime_type(part, type);
    };
    addText("incident_id", entry.id, nullptr);
    addText("log_type", entry.logType, nullptr);
    addText("received", std::to_string(entry.received), nullptr);
    addText("log", log, "application/json");
    for (const SpoolDocument& document : entry.documents) {
      if (document.copy.empty()) continue;
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, "document");
      curl_mime_filedata(part, cg::platform::JoinPath(m_folder, document.copy).c_str());
      curl_mime_filename(part, cg::platform::BaseName(document.path).c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, m_settings.target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_settings.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     long(std::min<int64_t>(m_settings.timeoutMs, 10000)));
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, m_pStop);
    if (!m_settings.caFile.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caFile.c_str());

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    m_bConnected = code == CURLE_OK;
    if (code != CURLE_OK) {
      *why = std::string("not sent: ") + curl_easy_strerror(code);
      CourierLog("incident " + entry.id + " not sent: " + curl_easy_strerror(code));
      return false;
    }
    if (status < 200 || status > 299) {
      *why = "refused by the server: HTTP " + std::to_string(status);
      CourierLog("incident " + entry.id + " refused by the server: HTTP " + std::to_string(status));
      return false;
    }
    CourierLog("incident " + entry.id + " sent: HTTP " + std::to_string(status));
    return true;
  }

  SinkSettings m_settings;
  std::string m_folder;
  const std::atomic<bool>* m_pStop;
  bool m_bConnected = false;
};

}  // namespace

std::unique_ptr<ISink> MakeHttpSink(const SinkSettings& settings, const std::string& spoolFolder,
                                    const std::atomic<bool>* stop) {
  return std::make_unique<CHttpSink>(settings, spoolFolder, stop);
}

}  // namespace reportcourier

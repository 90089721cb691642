// CSpoolUploader: sends the logs of the incident spool to the management server and removes each
// one only after the server accepted it.
//
// How it works. One thread walks the spool oldest first. For each entry it POSTs one
// multipart/form-data request to the upload address ([report] upload_url of agent.conf, http or
// https only, no redirects) with the parts "incident_id", "log_type", "received", "log" (the log
// text, application/json) and one "document" part per kept copy (named after the original file).
// A 2xx answer means the server took it: the entry is removed. Anything else (no connection,
// timeout, another status) leaves the entry where it is and ends the pass; the next pass waits
// retry_initial_ms, doubling after each failed pass up to retry_max_ms. After a successful pass
// the thread waits for a new log or rescan_ms, so logs spooled by other writers (the framework's
// report operation, an earlier run) go out too. A pass holds an exclusive lock on
// "<spool>/.upload.lock", so two processes never send the same spool at once.
//
// Delivery is at least once: if the process dies after the server accepted a log but before the
// entry was removed, the log is sent again by the next pass (the "incident_id" part lets the
// server recognise it). A log is never removed before a 2xx answer.
//
// Thread-safe; Start and Stop may be called from any thread (Stop waits for the thread, aborting
// a transfer in progress).
#ifndef REPORTCOURIER_SPOOLUPLOADER_H_
#define REPORTCOURIER_SPOOLUPLOADER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "IncidentSpool.h"

namespace reportcourier {

struct UploadSettings {
  std::string url;                // "" : nothing is sent
  std::string caFile;             // certificate bundle for https; "" : the system's
  int64_t timeoutMs = 30000;      // whole request
  int64_t retryInitialMs = 1000;  // after the first failed pass
  int64_t retryMaxMs = 300000;
  int64_t rescanMs = 30000;
};

class CSpoolUploader {
 public:
  // `spool` must outlive the uploader; `readSettings` is called before every pass, so changes of
  // the configuration reach the next pass.
  CSpoolUploader(CIncidentSpool* spool, UploadSettings (*readSettings)());
  ~CSpoolUploader();

  // Starts the thread unless it runs.
  void Start();
  // Stops the thread and waits for it.
  void Stop();
  // A new log is in the spool: a waiting thread that is not backing off starts a pass now.
  void Wake();

 private:
  enum class PassResult { kDone, kFailed, kBusy };
  void Run();
  PassResult Pass(const UploadSettings& settings);
  bool Send(const UploadSettings& settings, const SpoolEntry& entry);

  CIncidentSpool* m_pSpool;
  UploadSettings (*m_readSettings)();
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_bStop{false};
  bool m_bWoken = false;
  std::thread m_thread;
};

}  // namespace reportcourier

#endif  // REPORTCOURIER_SPOOLUPLOADER_H_

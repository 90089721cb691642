// CSinkWorker: delivers the incident spool to one sink (Sink.h) on a thread of its own, so a
// collector that is down or slow holds up neither the other sinks nor a decision (the courier's
// upload calls only write the spool).
//
// How it works. Each pass takes an exclusive lock on the sink's lock file in the spool
// (".upload.lock" for the HTTP upload, ".sink-NAME.lock" for the others), so two processes never
// deliver the same spool to the same sink at once; reads the sink's position (SinkPositions.h);
// hands the sink the entries it does not have, oldest first, in batches; records what it
// delivered (flushed before the next batch); and removes each entry that every configured sink now
// has. A batch delivered short ends the pass; the next pass waits retry_initial_ms, doubling
// after each failed pass up to retry_max_ms, and a new log does not cut that wait short. After a
// good pass the thread waits for a new log or rescan_ms, so logs spooled by other writers go out
// too. The configuration is read before every pass: a sink that is no longer configured waits,
// one whose address changed is connected anew.
//
// Delivery is at least once: a process that dies between a delivery and its record sends those
// logs again (the incident id lets the receiver recognise them). Nothing is recorded before the
// sink vouched for it.
//
// Thread-safe; Start, Stop and Wake may be called from any thread (Stop waits for the thread and
// ends a transfer in progress).
#ifndef REPORTCOURIER_SINKWORKER_H_
#define REPORTCOURIER_SINKWORKER_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CourierSettings.h"
#include "agent/spool/IncidentSpool.h"
#include "Sink.h"
#include "SinkPositions.h"

namespace reportcourier {

class CSinkWorker {
 public:
  // `spool` must outlive the worker; `readSettings` is called before every pass.
  CSinkWorker(std::string name, CIncidentSpool* spool, CourierSettings (*readSettings)());
  ~CSinkWorker();

  void Start();
  void Stop();
  // A new log is in the spool: a waiting thread that is not backing off starts a pass now.
  void Wake();

 private:
  enum class PassResult { kDone, kFailed, kBusy, kIdle };
  void Run();
  PassResult Pass(const CourierSettings& settings, const SinkSettings& sink);
  void SetState(const char* state, const std::string& error);

  std::string m_name;
  CIncidentSpool* m_pSpool;
  CSinkPositions m_positions;
  CourierSettings (*m_readSettings)();
  std::unique_ptr<ISink> m_sink;
  SinkSettings m_sinkSettings;  // what m_sink was made for
  SinkState m_state;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_bStop{false};
  bool m_bWoken = false;
  std::thread m_thread;
};

}  // namespace reportcourier

#endif  // REPORTCOURIER_SINKWORKER_H_

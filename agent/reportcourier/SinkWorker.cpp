#include "SinkWorker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "CourierLog.h"
#include "platform/Paths.h"

namespace reportcourier {
namespace {

bool SameSink(const SinkSettings& a, const SinkSettings& b) {
  return a.kind == b.kind && a.target == b.target && a.format == b.format && a.mask == b.mask &&
         a.caFile == b.caFile && a.certFile == b.certFile && a.keyFile == b.keyFile &&
         a.timeoutMs == b.timeoutMs && a.maxFileBytes == b.maxFileBytes &&
         a.keepFiles == b.keepFiles && a.facility == b.facility;
}

std::string LockName(const std::string& sink) {
  return sink == "upload" ? ".upload.lock" : ".sink-" + sink + ".lock";
}

}  // namespace

CSinkWorker::CSinkWorker(std::string name, CIncidentSpool* spool, CourierSettings (*readSettings)())
    : m_name(std::move(name)),
      m_pSpool(spool),
      m_positions(spool->Folder()),
      m_readSettings(readSettings) {}

CSinkWorker::~CSinkWorker() { Stop(); }

void CSinkWorker::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) return;
  m_bStop = false;
  m_thread = std::thread(&CSinkWorker::Run, this);
}

void CSinkWorker::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void CSinkWorker::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWoken = true;
  }
  m_wake.notify_all();
}

void CSinkWorker::SetState(const char* state, const std::string& error) {
  if (m_state.state == state && m_state.error == error) return;
  m_state.state = state;
  m_state.error = error;
  m_state.since = int64_t(std::time(nullptr));
  m_positions.WriteState(m_name, m_state);
}

void CSinkWorker::Run() {
  // A collector that closes its end must not end the host: writes to a closed connection give an
  // error here, not a signal.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  int64_t backoffMs = 0;
  for (;;) {
    const CourierSettings settings = m_readSettings();
    const SinkSettings* sink = settings.Find(m_name);
    PassResult result = sink == nullptr ? PassResult::kIdle : Pass(settings, *sink);
    int64_t waitMs = settings.rescanMs;
    bool wakeable = true;
    if (result == PassResult::kFailed) {
      backoffMs =
          backoffMs == 0 ? settings.retryInitialMs : std::min(backoffMs * 2, settings.retryMaxMs);
      waitMs = backoffMs;
      wakeable = false;  // a collector that failed is not asked again before its time
    } else {
      backoffMs = 0;
      if (result == PassResult::kBusy) waitMs = std::min<int64_t>(settings.rescanMs, 1000);
    }
    if (result == PassResult::kIdle) m_sink.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    m_wake.wait_until(lock, deadline, [&] { return m_bStop || (wakeable && m_bWoken); });
    if (m_bStop) {
      lock.unlock();
      m_sink.reset();
      return;
    }
    m_bWoken = false;
  }
}

CSinkWorker::PassResult CSinkWorker::Pass(const CourierSettings& settings,
                                          const SinkSettings& sink) {
  cg::platform::MakeDirs(m_pSpool->Folder(), 0700);
  const std::string lockPath = cg::platform::JoinPath(m_pSpool->Folder(), LockName(m_name));
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) return PassResult::kFailed;
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    return PassResult::kBusy;  // another process delivers this spool to this sink
  }
  if (m_sink == nullptr || !SameSink(m_sinkSettings, sink)) {
    m_sink = MakeSink(sink, m_pSpool->Folder(), &m_bStop);
    m_sinkSettings = sink;
  }

  const std::vector<std::string> names = settings.SinkNames();
  SinkPosition own = m_positions.Read(m_name);
  const std::vector<std::string> ids = m_pSpool->List();
  // Whether every configured sink has `id` (the others' positions as last read).
  std::vector<SinkPosition> others;
  auto readOthers = [&] {
    others.clear();
    for (const std::string& name : names) {
      if (name != m_name) others.push_back(m_positions.Read(name));
    }
  };
  auto everyoneHas = [&](const std::string& id) {
    if (own.delivered.count(id) == 0) return false;
    return std::all_of(others.begin(), others.end(),
                       [&](const SinkPosition& p) { return p.delivered.count(id) != 0; });
  };
  readOthers();

  std::vector<std::string> pending;
  for (const std::string& id : ids) {
    if (own.delivered.count(id) == 0) {
      pending.push_back(id);
    } else if (everyoneHas(id)) {
      m_pSpool->Remove(id);  // delivered before the last sink caught up, or a sink was dropped
    }
  }

  PassResult result = PassResult::kDone;
  const size_t batchSize = sink.kind == SinkKind::kUpload ? 1 : size_t(settings.batchSize);
  size_t next = 0;
  while (next < pending.size() && !m_bStop) {
    std::vector<SpoolEntry> batch;
    std::vector<std::string> batchIds;
    while (next < pending.size() && batch.size() < batchSize) {
      const std::string& id = pending[next++];
      cg::Result<SpoolEntry> entry = m_pSpool->Read(id);
      if (!entry.ok()) {
        // A broken entry stays for an administrator to look at; the others still go out. An
        // entry removed meanwhile (purged) is simply gone.
        if (entry.status().code() != cg::StatusCode::kNotFound) {
          CourierLog("incident " + id + " cannot be read: " + entry.status().message());
        }
        continue;
      }
      batch.push_back(std::move(*entry));
      batchIds.push_back(id);
    }
    if (batch.empty()) continue;
    const Delivery delivery = m_sink->Deliver(batch);
    const size_t delivered = std::min(delivery.delivered, batch.size());
    const std::string& why = delivery.status.message();
    std::vector<std::string> done(batchIds.begin(), batchIds.begin() + long(delivered));
    if (!m_positions.Append(m_name, done)) {
      CourierLog("the position of sink " + m_name + " cannot be written; its logs are sent again");
      result = PassResult::kFailed;
      break;
    }
    for (const std::string& id : done) {
      own.delivered.insert(id);
      own.lastDelivered = id;
      ++own.lines;
    }
    readOthers();
    for (const std::string& id : done) {
      if (everyoneHas(id)) m_pSpool->Remove(id);
    }
    if (delivered < batch.size()) {
      if (!m_bStop) {
        CourierLog("sink " + m_name + ": " + std::to_string(batch.size() - delivered) +
                   " logs not delivered: " + why);
        SetState("retrying", why);
      }
      result = PassResult::kFailed;
      break;
    }
    SetState("connected", "");
  }
  if (result == PassResult::kDone && pending.empty() && m_state.state.empty())
    SetState("waiting", "");

  // The position file keeps the ids of entries still in the spool (and the last one delivered).
  if (own.lines > 2 * ids.size() + 1000) {
    std::set<std::string> keep(ids.begin(), ids.end());
    m_positions.Compact(m_name, keep);
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return result;
}

}  // namespace reportcourier

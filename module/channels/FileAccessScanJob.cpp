#include "channels/FileAccessScanJob.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace cg {

CFileAccessScanJob::CFileAccessScanJob(std::shared_ptr<CPolicyEngine> engine)
    : m_pEngine(std::move(engine)),
      m_pInput(std::make_unique<vndlp::wrapper::CVnInput>(m_pEngine->Builder(), false)),
      m_pOutput(std::make_unique<vndlp::wrapper::CVnOutput>(m_pEngine->Builder())) {
  m_pOutput->SetExplain(true);  // the explanation stays beside the incident
}

void CFileAccessScanJob::Scan() {
  m_objects.FillInput(*m_pInput);
  const int result = m_pEngine->Engine()->Scan(m_pInput.get(), m_pOutput.get());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_iResult = result;
  m_bFinished = true;
  m_finished.notify_all();
}

int CFileAccessScanJob::RunDirect() {
  Scan();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_iResult;
}

int CFileAccessScanJob::RunTimed(const std::shared_ptr<CFileAccessScanJob>& job, uint32_t limitMs,
                                 int* threadError) {
  try {
    // The worker's own reference: the job outlives the command if the worker does.
    std::thread([worker = job] { worker->Scan(); }).detach();
  } catch (const std::system_error& e) {
    if (threadError != nullptr) *threadError = e.code().value();
    return kScanFailed;
  }
  std::unique_lock<std::mutex> lock(job->m_mutex);
  if (!job->m_finished.wait_for(lock, std::chrono::milliseconds(limitMs),
                                [&] { return job->m_bFinished; })) {
    return kScanTimedOut;
  }
  return job->m_iResult;
}

}  // namespace cg

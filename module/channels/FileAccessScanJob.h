// CFileAccessScanJob: the scan of one file-access command, shared between the command and the
// worker thread of a timed scan.
//
// Why shared ownership: the engine cannot cancel a scan. When a timed scan runs past its limit
// the command gives up waiting, lets the file pass and returns, but the worker is still inside
// Scan, reading the input and writing the output. So the job owns everything the worker touches
// (the engine reference, the scan objects, the input, the output and the result) and both hold a
// shared reference to it: the command its own, the worker one captured when the thread starts.
// Whoever lets go last frees the job, so a worker that finishes after its command has returned
// writes into a job that is still alive and then frees it itself. The worker is never ended by
// force (that could leave the engine's locks held), and the engine it scans with stays loaded for
// as long as the job holds it, also across a policy reload.
//
//   auto job = std::make_shared<CFileAccessScanJob>(engine);
//   job->Objects().AddChannel("FILE_ACCESS", process);
//   ...                                               // add the root file
//   int result = CFileAccessScanJob::RunTimed(job, 500, &error);   // or job->RunDirect()
//   if (result == 0) { ... job->Output() ... }       // only after the scan finished
//
// Destruction order (members below): output, input, objects, engine; the output's trees point
// at the objects, and all of them at the engine's compiled policy.
#ifndef CG_CHANNELS_FILEACCESSSCANJOB_H_
#define CG_CHANNELS_FILEACCESSSCANJOB_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "policy/PolicyEngine.h"
#include "scaninput/ScanObjectSet.h"

namespace cg {

class CFileAccessScanJob {
 public:
  // The result before a scan, and of a scan that failed or could not start.
  static constexpr int kScanFailed = -1;
  // The result when the time limit passed before the worker finished.
  static constexpr int kScanTimedOut = 3;

  // REQUIRES: engine is not null.
  explicit CFileAccessScanJob(std::shared_ptr<CPolicyEngine> engine);
  CFileAccessScanJob(const CFileAccessScanJob&) = delete;
  CFileAccessScanJob& operator=(const CFileAccessScanJob&) = delete;

  // The objects to scan. REQUIRES: no scan has started.
  CScanObjectSet& Objects() { return m_objects; }

  // Scans on the calling thread; answers the engine's result (0, or -1).
  int RunDirect();

  // Scans on a worker thread that holds its own reference to `job`, and waits for it up to
  // `limitMs` milliseconds. Answers the engine's result when the worker finished in time,
  // kScanTimedOut when it did not (it goes on and frees the job when done if it is the last
  // holder), or kScanFailed with the system error in *threadError when no worker could start.
  static int RunTimed(const std::shared_ptr<CFileAccessScanJob>& job, uint32_t limitMs,
                      int* threadError);

  // What the scan produced. REQUIRES: RunDirect answered, or RunTimed answered anything but
  // kScanTimedOut (a timed-out worker may still be writing it).
  const vndlp::wrapper::CVnOutput& Output() const { return *m_pOutput; }

 private:
  // The worker's part: scans, stores the result, wakes the waiting command.
  void Scan();

  std::shared_ptr<CPolicyEngine> m_pEngine;
  CScanObjectSet m_objects;
  std::unique_ptr<vndlp::wrapper::CVnInput> m_pInput;
  std::unique_ptr<vndlp::wrapper::CVnOutput> m_pOutput;

  std::mutex m_mutex;  // guards m_bFinished and m_iResult
  std::condition_variable m_finished;
  bool m_bFinished = false;
  int m_iResult = kScanFailed;
};

}  // namespace cg

#endif  // CG_CHANNELS_FILEACCESSSCANJOB_H_

// CFileAccessCtrl: the controller of commands 2 (a file is copied to removable or network
// storage) and 3 (a file is burnt to disc). The hook calls it with the path of the file about to
// leave; the controller scans the file under the channel's policy and answers with the one-byte
// decision. Around the scan it adds four things of its own:
//   - big files, and files an administrator released (send-count ledger), pass unscanned;
//   - an encrypted archive is opened with the password the user gives, or blocked;
//   - a request for the file and command of the last answer within 1000 ms of that answer gets
//     the same answer again without a scan (each such answer renews the window);
//   - with the settings block's time-limit switch on, the scan runs on a worker for at most the
//     block's scan time, after which the file passes (CFileAccessScanJob).
//
// Threads: commands run on several RPC threads at once. The last path, last answer time, last
// decision and time limit are shared by all commands and kept under m_lock; the archive
// inspector holds one file at a time and is used under m_archiveLock. Everything else belongs to
// one command (and, for a timed scan, to its job).
#ifndef CG_CHANNELS_FILEACCESSCTRL_H_
#define CG_CHANNELS_FILEACCESSCTRL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "archive/EncryptAttachment.h"
#include "channels/BaseCtrl.h"
#include "channels/FileAccessScanJob.h"

namespace cg {

class CFileAccessCtrl : public CBaseCtrl {
 public:
  static constexpr uint32_t kRepeatWindowMs = 1000;
  // The last decision before any scan completed.
  static constexpr uint16_t kNoDecision = 0xFFFF;

  explicit CFileAccessCtrl(PolicyStore* store);
  ~CFileAccessCtrl() override;

  // Writes the decision byte into reply[0] when reply is present and *replyLength is at least 2;
  // the length is never changed. Commands other than 2 and 3 are refused (logged, no reply).
  // Answers 0.
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override;

 private:
  enum class ArchiveStep { kScan, kBlock };

  void Handle(uint32_t command, const uint8_t* first, uint32_t firstLength, uint8_t* reply,
              uint32_t* replyLength);
  // The answer from memory for a repeated request of `path` by `command` from `process`; true
  // when one was written.
  bool AnswerRepeatedRequest(const std::string& path, uint32_t command, const std::string& process,
                             uint8_t* reply, uint32_t* replyLength);
  // The encrypted-archive step for the file at `path`: kBlock when the user refused the password
  // window or gave a wrong password; else kScan, with the right password in *password (empty
  // when none is needed). The archive is read through `fd`, the file as the caller opened it (-1:
  // none open).
  ArchiveStep UnlockEncryptedArchive(const std::string& path, int fd, std::string* password);
  bool GetEncryptedPackagePopupStatus();
  // Runs the job directly or timed, as the settings block says; answers the scan result.
  int Scan(const std::shared_ptr<CFileAccessScanJob>& job);
  // The scan-end decision for a completed scan, with `fileName` (the scanned file's path; null
  // when there is none) as the confirmation window's file-name text.
  uint32_t Decide(const CFileAccessScanJob& job, const RequestMap& request,
                  const std::string* fileName);

  EncryptAttachment m_archive;
  std::mutex m_archiveLock;  // one file at a time in the inspector

  std::mutex m_lock;  // guards the nine fields below
  std::string m_strLastPath;
  uint32_t m_uLastCommand = 0;
  std::string m_strLastProcess;  // the program that asked last
  uint32_t m_uLastAnswerTime;
  uint16_t m_uLastDecision = kNoDecision;
  // The file the last decision was made for: a decision is repeated only for its own file, never
  // for another whose scan is still running or that passed unscanned.
  std::string m_strDecisionPath;
  uint32_t m_uDecisionCommand = 0;   // and the command it was made for
  std::string m_strDecisionProcess;  // and the program
  float m_fTimeLimitMs = 0.0f;
};

}  // namespace cg

#endif  // CG_CHANNELS_FILEACCESSCTRL_H_

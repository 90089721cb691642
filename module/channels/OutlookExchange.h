// COutlookExchange: the controller of command 8. Before a mail leaves Outlook, the hook sends the
// request JSON in the first buffer and the MailRequest layout in the second; the mail's body and
// attachments are files the hook wrote (below dlptemp/OutlookDebug) and the buffer names them.
//
// The Outlook switch (sub-channel 23 of the switch block) decides what happens:
//   0      the mail passes, and none of its files is read;
//   2      the mail is scanned while the sender waits, and the decision is the reply;
//   other  the reply is "pass" at once, and the mail is scanned in the background for the audit.
// The scan job (ScanMail) puts sender, recipients, subject, body and attachments into one scan
// input, leaves out attachments an administrator released, lets the whole mail pass unscanned when
// an attachment is big, asks for the password of an encrypted archive attachment, scans, and turns
// the result into a decision with the controller base. Released attachments lose one use only when
// the mail passes. Whatever way a job ends, the temporary attachment files it wrote and the mail's
// own files in the hook's OutlookDebug folder are removed (never another mail's).
//
// Threads: commands arrive on RPC threads at once; background jobs run on threads of their own,
// which the controller joins once their job has ended (when the next job starts, or at the
// latest in the destructor). Each job owns its narrow mail record and its engine reference, and
// hands its own "file_name" text to the decision. The encrypted-archive inspector holds one file at
// a time and is used under a lock. The destructor waits (bounded) for the background jobs still
// running, so that the module is not unloaded under them.
#ifndef CG_CHANNELS_OUTLOOKEXCHANGE_H_
#define CG_CHANNELS_OUTLOOKEXCHANGE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/EncryptAttachment.h"
#include "channels/BaseCtrl.h"
#include "channels/MailRecord.h"
#include "platform/Event.h"
#include "platform/NamedEvent.h"

namespace vndlp::common {
class CVnRootFile;
}

namespace cg {

class SendCountLedger;
struct MailRootFiles;

class COutlookExchange : public CBaseCtrl {
 public:
  // The named event the controller creates (neither waited on nor signalled here).
  static constexpr std::string_view kNamedEventName = "{4F8CAD9A-7A8F-464A-AD3E-FED437544F48}";
  // How long the destructor waits for background jobs.
  static constexpr std::chrono::milliseconds kJobDrainTimeout{30000};

  // `ledger` is the send-count ledger to ask (null: the process-wide one). The new controller
  // becomes the process-wide Outlook controller.
  explicit COutlookExchange(PolicyStore* store, SendCountLedger* ledger = nullptr);
  // Waits up to kJobDrainTimeout for running background jobs and joins their threads (a job still
  // running then is logged and left).
  ~COutlookExchange() override;

  // Creates the encrypted-archive inspector and initialises it (its failure is ignored), then the
  // plain and the named event. Answers false only when the inspector cannot be made. Call once.
  bool Init();

  // Command 8. Writes the decision byte into reply[0] when reply is present and *replyLength is
  // at least 2 (the length is never changed). Without a policy engine, with an unusable request
  // JSON or mail buffer, the reply is left alone. Answers 0.
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override;

  // Switch 23 of the switch block: 0 channel off, 2 scan while the sender waits, other values scan
  // in the background; 0 when the block cannot be mapped. Logged.
  uint8_t GetMailAction();
  // Switch 23 of the server's copy of the switches (a diagnostic only).
  uint8_t GetMailActionFromSVR();
  // The encrypted-archive prompt switch.
  bool GetEncryptFilePop();

  // Scans one mail and answers the decision (0 pass, 1 block). Takes the record and releases it
  // on every way out. Runs on the calling thread. (The handler's jobs also remove the mail's files
  // from the hook's folder; this one knows no files.)
  uint32_t ScanMail(std::unique_ptr<NarrowMailRecord> record, bool synchronous);

  // Background jobs that have not ended yet; WaitForJobs answers true when none is left within
  // `timeout`.
  size_t RunningJobs();
  bool WaitForJobs(std::chrono::milliseconds timeout);

  // The process-wide Outlook controller (the one constructed last), or null.
  static COutlookExchange* Instance();

 private:
  class MailFilesToken;
  struct BackgroundWorker {
    std::thread thread;
    bool done = false;  // the job has ended; its thread only has to return
  };
  struct ScanState;

  void Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
              uint32_t secondLength, uint8_t* reply, uint32_t* replyLength);
  uint32_t RunJob(std::unique_ptr<NarrowMailRecord> record, bool synchronous, MailFilesToken files);
  // `useReleases` false: released attachments are scanned like the others (the second scan of a
  // mail whose released attachment had no use left to take).
  void Scan(NarrowMailRecord& record, ScanState& state, bool useReleases = true);
  // 1 when the root file is an encrypted archive whose password the user withheld or gave wrongly;
  // 0 otherwise (a right password is set on the root file).
  uint32_t CheckEncryptedAttachment(vndlp::common::CVnRootFile& root);
  // Adds to `input` the attachments not known clean under `engine` (one log line for each one
  // left out) and answers the probes of those added, to keep them once the mail passed clean.
  std::vector<VerdictProbe> AddUnknownAttachments(const std::shared_ptr<CPolicyEngine>& engine,
                                                  MailRootFiles& rootFiles,
                                                  vndlp::wrapper::CVnInput& input);
  void StartBackgroundJob(std::unique_ptr<NarrowMailRecord> record, MailFilesToken files);
  SendCountLedger& Ledger();
  // The ledger of a scan that lets no attachment through unscanned.
  static SendCountLedger& NoReleases();

  SendCountLedger* m_pLedger;
  std::unique_ptr<EncryptAttachment> m_pArchive;
  std::mutex m_archiveLock;  // one file at a time in the inspector
  std::unique_ptr<platform::Event> m_pPlainEvent;
  std::unique_ptr<platform::NamedEvent> m_pNamedEvent;
  bool m_bInitialised = false;

  size_t RunningJobsLocked() const;  // REQUIRES: m_jobLock held

  std::mutex m_jobLock;  // guards m_workers
  std::condition_variable m_jobsDone;
  std::list<BackgroundWorker> m_workers;  // background jobs whose threads were not joined yet
};

}  // namespace cg

#endif  // CG_CHANNELS_OUTLOOKEXCHANGE_H_

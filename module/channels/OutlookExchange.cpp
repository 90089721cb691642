#include "channels/OutlookExchange.h"

#include <sys/stat.h>

#include <ctime>
#include <exception>
#include <functional>
#include <list>
#include <new>
#include <thread>

#include "channels/DecisionReply.h"
#include "channels/MailRequest.h"
#include "channels/MailTempFiles.h"
#include "sections/SwitchBlock.h"
#include "incident/Reporting.h"
#include "ledger/SendCountLedger.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "platform/Paths.h"
#include "mailintake/MailAttachments.h"
#include "scaninput/ScanObjectSet.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

using vndlp::common::CVnRootFile;

constexpr const char* kPrefix = "[dlp][channelguard][outlook] ";
constexpr int kPasswordRefused = 0;

std::atomic<COutlookExchange*> g_instance{nullptr};

void Log(int level, const std::string& tail) { LogLine(level, kPrefix + tail); }

// Runs its function when the scope ends, whichever way; never throws.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> run) : m_run(std::move(run)) {}
  ~ScopeExit() {
    try {
      m_run();
    } catch (...) {
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> m_run;
};

// A narrow text (ANSI code page) as the UTF-8 the engine and the request map take.
std::string ToUtf8(const std::string& narrow) {
  return Utf16ToUtf8(MultiByteToUtf16(narrow, platform::CP_ACP));
}

}  // namespace

// The mail's own files in the hook's OutlookDebug folder, removed once its scan is over (or on
// any other way out of its job), never those of another mail.
class COutlookExchange::MailFilesToken {
 public:
  MailFilesToken() = default;
  explicit MailFilesToken(std::vector<std::string> files)
      : m_vFiles(std::move(files)), m_bHeld(true) {}
  MailFilesToken(MailFilesToken&& other) noexcept
      : m_vFiles(std::move(other.m_vFiles)), m_bHeld(other.m_bHeld) {
    other.m_bHeld = false;
  }
  MailFilesToken& operator=(MailFilesToken&&) = delete;
  ~MailFilesToken() {
    try {
      Release();
    } catch (...) {
      // Clean-up never throws out of a job.
    }
  }

  void Release() {
    if (!m_bHeld) return;
    m_bHeld = false;
    DeleteOutlookDebugDir(m_vFiles);
  }

 private:
  std::vector<std::string> m_vFiles;  // UTF-8
  bool m_bHeld = false;
};

// What one scan job gives back on every way out.
struct COutlookExchange::ScanState {
  explicit ScanState(MailFilesToken token) : files(std::move(token)) {}
  uint32_t decision = kDecisionPass;  // the decision reached so far
  MailFilesToken files;
};

COutlookExchange::COutlookExchange(PolicyStore* store, SendCountLedger* ledger)
    : m_pLedger(ledger) {
  m_pPolicyStore = store;
  m_strChannelName = "outlook";
  g_instance.store(this);
}

COutlookExchange::~COutlookExchange() {
  std::list<std::thread> finished;
  size_t left = 0;
  {
    std::unique_lock<std::mutex> lock(m_jobLock);
    m_jobsDone.wait_for(lock, kJobDrainTimeout, [this] { return RunningJobsLocked() == 0; });
    for (BackgroundWorker& worker : m_workers) {
      if (!worker.thread.joinable()) continue;
      if (worker.done) {
        finished.push_back(std::move(worker.thread));
      } else {
        worker.thread.detach();  // still running after the wait: nothing more can be done
        ++left;
      }
    }
  }
  // Once join returns, the thread runs no code of the module any more.
  for (std::thread& thread : finished) thread.join();
  if (left > 0) Log(kLogFailure, "background scan jobs are still running: " + std::to_string(left));
  COutlookExchange* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

COutlookExchange* COutlookExchange::Instance() { return g_instance.load(); }

SendCountLedger& COutlookExchange::NoReleases() {
  // A ledger without a database: it releases nothing. Kept until the module unloads, when its
  // destructor gives its login registration back to the framework (as the process-wide one does).
  static SendCountLedger none("");
  return none;
}

SendCountLedger& COutlookExchange::Ledger() {
  return m_pLedger != nullptr ? *m_pLedger : SendCountLedger::Instance();
}

bool COutlookExchange::Init() {
  if (m_bInitialised) return m_pArchive != nullptr;
  m_bInitialised = true;
  m_pArchive.reset(new (std::nothrow) EncryptAttachment());
  if (m_pArchive == nullptr) return false;
  m_pArchive->Init();  // an inspector that is not ready finds no archive; the channel goes on
  m_pPlainEvent = std::make_unique<platform::Event>(/*manualReset=*/false, /*initiallySet=*/false);
  m_pNamedEvent = platform::NamedEvent::CreateOrOpen(kNamedEventName, /*initiallySet=*/false);
  return true;
}

size_t COutlookExchange::RunningJobsLocked() const {
  size_t running = 0;
  for (const BackgroundWorker& worker : m_workers) running += worker.done ? 0 : 1;
  return running;
}

size_t COutlookExchange::RunningJobs() {
  std::lock_guard<std::mutex> lock(m_jobLock);
  return RunningJobsLocked();
}

bool COutlookExchange::WaitForJobs(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_jobLock);
  return m_jobsDone.wait_for(lock, timeout, [this] { return RunningJobsLocked() == 0; });
}

uint8_t COutlookExchange::GetMailAction() {
  SwitchReading reading = ReadChannelSwitch(SwitchBlock::kOutlookChannel);
  if (!reading.mapped) {
    Log(kLogFailure,
        "GetMailAction:get policy failed. error code:" + std::to_string(reading.error));
    return 0;
  }
  Log(kLogRoutine, "GetMailAction:outlook channel action:" + std::to_string(reading.value));
  return reading.value;
}

uint8_t COutlookExchange::GetMailActionFromSVR() {
  SwitchReading reading =
      ReadChannelSwitch(SwitchBlock::kOutlookChannel, SwitchBlock::kServerSectionName);
  if (!reading.mapped) {
    Log(kLogFailure,
        "GetMailActionFromSVR:get policy failed. error code:" + std::to_string(reading.error));
    return 0;
  }
  Log(kLogRoutine, "GetMailActionFromSVR:outlook channel action:" + std::to_string(reading.value));
  return reading.value;
}

bool COutlookExchange::GetEncryptFilePop() {
  SwitchReading reading = ReadPromptSwitch();
  if (!reading.mapped) {
    Log(kLogFailure, "GetEncryptFilePop:get policy fail:" + std::to_string(reading.error));
    return false;
  }
  Log(kLogRoutine, "GetEncryptFilePop:" + std::to_string(reading.value));
  return reading.value != 0;
}

uint32_t COutlookExchange::HandleCommand(uint32_t command, const uint8_t* first,
                                         uint32_t firstLength, const uint8_t* second,
                                         uint32_t secondLength, uint8_t* reply,
                                         uint32_t* replyLength) {
  (void)command;
  try {
    Handle(first, firstLength, second, secondLength, reply, replyLength);
  } catch (...) {
    Log(kLogFailure, "catch an exception.");
  }
  return 0;
}

void COutlookExchange::Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
                              uint32_t secondLength, uint8_t* reply, uint32_t* replyLength) {
  if (GetEngine() == nullptr) {
    Log(kLogFailure, "failed to get the policy engine.");
    return;
  }
  RequestMap request;  // only checked: the job builds a map of its own
  if (!ParseRequestJson(first, firstLength, &request)) {
    Log(kLogFailure, "failed to get the map.");
    return;
  }
  const uint8_t action = GetMailAction();
  if (GetMailActionFromSVR() == 0) Log(kLogFailure, "The exception channel is closed inside");
  Result<MailRequestFields> parsed = ParseMailRequest(second, secondLength);
  MailRequestFields fields = parsed.ok() ? std::move(*parsed) : MailRequestFields{};
  std::vector<std::string> mailFiles;
  if (parsed.ok()) {
    if (!fields.bodyPath.empty()) mailFiles.push_back(Utf16ToUtf8(fields.bodyPath));
    for (const auto& entry : fields.attachments) mailFiles.push_back(Utf16ToUtf8(entry.path));
  }
  // The hook's copies of the mail go on every way out, also when the mail is not scanned.
  MailFilesToken files(std::move(mailFiles));
  if (action == 0) {
    // The channel is off: the mail passes and none of its files is read.
    WriteDecisionReply(reply, replyLength, kDecisionPass);
    return;
  }
  if (!parsed.ok()) {
    Log(kLogFailure, "mail request refused: " + parsed.status().message());
    return;
  }
  const bool synchronous = action == 2;
  std::unique_ptr<NarrowMailRecord> copy = CopyMailRecord(ReadMailRecord(fields), synchronous);
  uint32_t decision = kDecisionPass;
  if (synchronous) {
    decision = RunJob(std::move(copy), true, std::move(files));
  } else {
    StartBackgroundJob(std::move(copy), std::move(files));
  }
  WriteDecisionReply(reply, replyLength, decision);
}

void COutlookExchange::StartBackgroundJob(std::unique_ptr<NarrowMailRecord> record,
                                          MailFilesToken files) {
  // Threads of jobs that ended are joined here (outside the lock), so that they never pile up.
  std::list<std::thread> finished;
  std::list<BackgroundWorker>::iterator worker;
  {
    std::lock_guard<std::mutex> lock(m_jobLock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (it->done) {
        finished.push_back(std::move(it->thread));
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    worker = m_workers.emplace(m_workers.end());
  }
  for (std::thread& thread : finished) {
    if (thread.joinable()) thread.join();
  }

  auto run = [this, worker](std::unique_ptr<NarrowMailRecord> job, MailFilesToken jobFiles) {
    RunJob(std::move(job), false, std::move(jobFiles));
    {
      std::lock_guard<std::mutex> lock(m_jobLock);
      worker->done = true;
    }
    m_jobsDone.notify_all();  // whoever waits joins the thread before anything goes away
  };
  auto* job = new std::pair<std::unique_ptr<NarrowMailRecord>, MailFilesToken>(std::move(record),
                                                                               std::move(files));
  try {
    std::lock_guard<std::mutex> lock(m_jobLock);  // the worker's end waits until it is recorded
    worker->thread = std::thread([run, job] {
      std::unique_ptr<std::pair<std::unique_ptr<NarrowMailRecord>, MailFilesToken>> own(job);
      run(std::move(own->first), std::move(own->second));
    });
  } catch (const std::exception&) {
    // No thread: the audit scan runs here instead (the sender already has its answer coming).
    Log(kLogFailure, "failed to start the scan thread, scanning on the calling thread.");
    std::unique_ptr<std::pair<std::unique_ptr<NarrowMailRecord>, MailFilesToken>> own(job);
    RunJob(std::move(own->first), false, std::move(own->second));
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_workers.erase(worker);
  }
}

uint32_t COutlookExchange::ScanMail(std::unique_ptr<NarrowMailRecord> record, bool synchronous) {
  return RunJob(std::move(record), synchronous, MailFilesToken());
}

uint32_t COutlookExchange::RunJob(std::unique_ptr<NarrowMailRecord> record, bool synchronous,
                                  MailFilesToken files) {
  (void)synchronous;  // either way the job owns its record, which goes with it
  ScanState state(std::move(files));
  try {
    if (record == nullptr) {
      Log(kLogFailure, "parameter error.");
      return kDecisionPass;
    }
    Scan(*record, state);
  } catch (...) {
    Log(kLogFailure, "catch an exception.");
  }
  return state.decision;
}

void COutlookExchange::Scan(NarrowMailRecord& record, ScanState& state, bool useReleases) {
  // The job's own engine reference, held until the output and input are gone.
  std::shared_ptr<CPolicyEngine> engine = GetEngine();
  if (engine == nullptr) {
    Log(kLogFailure, "failed to get the policy engine.");
    return;
  }

  RequestMap request;
  request["channel_id"] = "2";
  request["channelitem_id"] = "23";
  request["process_name"] = "outlook.exe";
  const std::string to = NormaliseRecipients(record.to);
  const std::string cc = NormaliseRecipients(record.cc);
  const std::string bcc = NormaliseRecipients(record.bcc);
  struct Field {
    uint32_t kind;
    const std::string* text;
    const char* mapKey;  // null: no request-map entry
  } fields[] = {
      {vndlp::common::kKindMailSender, &record.sender, "from_email"},
      {vndlp::common::kKindMailRecipients, &to, "sendto_email"},
      {vndlp::common::kKindMailCopyRecipients, &cc, "copyto_email"},
      {vndlp::common::kKindMailBlindCopyRecipients, &bcc, "bindto_email"},
      {vndlp::common::kKindMailSubject, &record.subject, nullptr},
      {vndlp::common::kKindTextContent, &record.body, nullptr},
  };
  std::list<std::string> utf8Texts;  // the properties point into these
  CScanObjectSet objects;
  objects.AddChannel("OUTLOOK", "");
  for (const Field& field : fields) {
    if (field.text->empty()) continue;
    utf8Texts.push_back(ToUtf8(*field.text));
    const std::string& utf8 = utf8Texts.back();
    objects.AddText(field.kind, utf8.data(), uint32_t(utf8.size()), "utf-8");
    if (field.mapKey != nullptr) request[field.mapKey] = utf8;
  }
  request["event_time"] = std::to_string(int64_t(std::time(nullptr)));

  // Big attachments let the whole mail pass; all others go to the intake, also several of one
  // name (none is left out unscanned).
  std::list<_LogFileEntry> big;
  bool reportBig = false;
  MailAttachmentMap attachments;
  for (const NarrowMailAttachment& attachment : record.attachments) {
    if (attachment.big) {
      // Recorded under the attachment's name and size: the hook's copy is gone right after.
      big.push_back(_LogFileEntry{attachment.path, nullptr, 0, attachment.name,
                                  int64_t(attachment.fileSize)});
      reportBig = reportBig || attachment.reportBig;
      continue;
    }
    std::string_view bytes;
    if (attachment.bytes != nullptr && !attachment.bytes->empty()) {
      bytes = std::string_view(reinterpret_cast<const char*>(attachment.bytes->data()),
                               attachment.bytes->size());
    }
    attachments.emplace(attachment.name, bytes);  // after those of the same name
  }
  if (!big.empty()) {
    if (reportBig) BigFileReleaseReport(request, big);
    Log(kLogRoutine, "it is a big file, pass.");
    return;
  }

  MailRootFiles rootFiles;
  std::list<WhitelistItem> released;
  // Every attachment that was not released, also those the scan leaves out below.
  vndlp::wrapper::CVnInput intake(engine->Builder(), false);
  vndlp::wrapper::CVnInput input(engine->Builder(), false);
  vndlp::wrapper::CVnOutput output(engine->Builder());
  output.SetExplain(true);      // the explanation stays beside the incident
  std::list<std::string> keep;  // files the report hands to the courier
  // The temporary attachment files go on every way out, once the output has been read (the input
  // and the objects outlive this). Those handed to the courier go too: it keeps its own copies
  // before the report returns.
  ScopeExit removeTempFiles([&] { RemoveScanTempFiles(intake, {}); });
  objects.FillInput(input);
  AddMailAttachments({}, intake, attachments, &rootFiles, &released, false,
                     useReleases ? &Ledger() : &NoReleases());

  std::list<std::string> names;
  for (CVnRootFile& root : rootFiles.files) {
    names.push_back(root.path);
    if (CheckEncryptedAttachment(root) == 1) {
      state.decision = kDecisionBlock;
      return;
    }
  }
  const std::vector<VerdictProbe> probes = AddUnknownAttachments(engine, rootFiles, input);

  const int scanned = engine->Engine()->Scan(&input, &output);
  state.files.Release();  // the hook's files are no longer needed
  if (scanned == -1) {
    Log(kLogFailure, "scan mail content failed --- VN_FAILED.");
    std::string fileNameText;
    for (const std::string& name : names) fileNameText += " " + name;
    state.decision = FailedScanDecision(request, fileNameText);
  } else {
    std::string fileNameText;
    for (const std::string& name : names) fileNameText += " " + name;
    state.decision =
        ScanEndDecision(output, request, &keep, true, kReportCourierWithFiles, fileNameText);
  }
  // A mail that passed clean had every part clean: its attachments are known for the next mail.
  if (scanned != -1 && CleanToKeep(engine, output, state.decision)) {
    for (const VerdictProbe& probe : probes) probe.KeepClean(engine);
  }
  if (state.decision == kDecisionPass) {
    bool allTaken = true;
    for (const WhitelistItem& item : released) {
      // An attachment passes unscanned only on the use taken for this mail.
      if (!Ledger().ConsumeWhitelistItem(item)) {
        allTaken = false;
        Log(kLogRoutine,
            "no use of the released attachment could be taken, the mail is scanned with it: 1kmd5=" +
                item.key1k);
        continue;
      }
      LogLine(kLogRoutine, kReleasedPassHead + item.key1k + ",63kmd5=" + item.key63k +
                               ",remainmd5=" + item.keyRemain);
    }
    if (!allTaken) Scan(record, state, false);
  }
}

std::vector<VerdictProbe> COutlookExchange::AddUnknownAttachments(
    const std::shared_ptr<CPolicyEngine>& engine, MailRootFiles& rootFiles,
    vndlp::wrapper::CVnInput& input) {
  std::vector<VerdictProbe> probes;
  for (CVnRootFile& root : rootFiles.files) {
    // An archive opened with a password is scanned and never kept (the password is not part of
    // the key); so is an attachment whose bytes are not at hand, or whose temporary file (which
    // the engine reads) does not hold all of them.
    struct stat written {};
    const bool keyed = root.password.empty() && root.size != vndlp::common::kSizeUnknown &&
                       (root.data != nullptr || root.size == 0) && !root.path.empty() &&
                       ::stat(platform::NarrowPathToUtf8(root.path).c_str(), &written) == 0 &&
                       S_ISREG(written.st_mode) && uint64_t(written.st_size) == root.size;
    VerdictProbe probe;
    if (keyed) {
      probe = VerdictProbe::ForAttachment(m_strChannelName, "OUTLOOK", "",
                                          platform::BaseName(root.path), root.data, root.size);
    }
    if (probe.KnownClean(engine)) {
      Log(kLogRoutine, "attachment " + ToUtf8(platform::BaseName(root.path)) +
                           " was found clean under this policy before, not scanned again.");
      continue;
    }
    input.Add(&root);
    if (probe.usable()) probes.push_back(std::move(probe));
  }
  return probes;
}

uint32_t COutlookExchange::CheckEncryptedAttachment(CVnRootFile& root) {
  if (m_pArchive == nullptr || !GetEncryptFilePop()) return 0;
  std::lock_guard<std::mutex> archive(m_archiveLock);
  if (!m_pArchive->IsArchiveCandidate(root.path) || !m_pArchive->GetIsEncrypt()) {
    m_pArchive->CloseArchive();
    return 0;
  }
  std::string given;
  const int action = m_pArchive->AskForPassword(&given);
  uint32_t blocked = 1;
  if (action != kPasswordRefused && m_pArchive->TestPassword(given)) {
    root.SetPassword(given);  // the engine opens the archive with it
    blocked = 0;
  }
  m_pArchive->CloseArchive();
  m_pArchive->ClearPassword();
  volatile char* p = given.data();
  for (size_t i = 0; i < given.size(); ++i) p[i] = 0;
  return blocked;
}

}  // namespace cg

/*
 * Decides file-access and CD-ROM commands by passing the named file through a row of gates,
 * cheapest answers before the scan. The source check, the repeated-request test, the
 * released-files gate and the archive password step can each end the command; after them the
 * verdict cache can replace the scan. m_lock guards the remembered request, the remembered
 * decision and the time limit, while m_archiveLock gives the single archive inspector to one
 * command at a time. The decision travels only in the reply, and HandleCommand returns 0 in every
 * case.
 */
#include "channels/FileAccessCtrl.h"

#include <sys/stat.h>

#include <list>

#include "channels/DecisionReply.h"
#include "channels/PrintContrl.h"
#include "sections/SettingsBlock.h"
#include "sections/SwitchBlock.h"
#include "ledger/SendCountLedger.h"
#include "platform/Conversion.h"
#include "platform/Tick.h"
#include "support/Log.h"

namespace cg {
namespace {

constexpr uint32_t kCommandFileAccess = 2;
constexpr uint32_t kCommandBurn = 3;

// The password window's answer that refuses to give one.
constexpr int kPasswordRefused = 0;

void Log(int level, const std::string& line) { LogLine(level, std::string_view(line)); }

// The text goes to the scan objects and into the verdict probe. Null marks an unknown command,
// which Handle ends without writing the reply.
const char* ChannelText(uint32_t command) {
  switch (command) {
    case kCommandFileAccess: return "FILE_ACCESS";
    case kCommandBurn: return "CDROM";
    default: return nullptr;
  }
}

}  // namespace

CFileAccessCtrl::CFileAccessCtrl(PolicyStore* store) : m_uLastAnswerTime(platform::GetTickCount()) {
  m_pPolicyStore = store;
  m_strChannelName = "fileaccess";
  m_strFileName.clear();
  m_archive.Init();  // an inspector that is not ready treats no file as an archive
}

CFileAccessCtrl::~CFileAccessCtrl() = default;

uint32_t CFileAccessCtrl::HandleCommand(uint32_t command, const uint8_t* first,
                                        uint32_t firstLength, const uint8_t* second,
                                        uint32_t secondLength, uint8_t* reply,
                                        uint32_t* replyLength) {
  (void)second;
  (void)secondLength;
  // Exceptions stop here. Handle writes the reply as its last step, so after an exception the
  // reply is still as the caller supplied it.
  try {
    Handle(command, first, firstLength, reply, replyLength);
  } catch (...) {
    LogLine(kLogFailure, std::string_view("[dlp][channelguard][fileacess] catch an exception."));
  }
  return 0;
}

void CFileAccessCtrl::Handle(uint32_t command, const uint8_t* first, uint32_t firstLength,
                             uint8_t* reply, uint32_t* replyLength) {
  // The command keeps its engine reference (in its job) for the whole scan.
  std::shared_ptr<CPolicyEngine> engine = GetEngine();
  if (engine == nullptr) {
    Log(kLogFailure, "[dlp][channelguard][fileacess] failed to get the policy engine.");
    return;
  }
  if (RequestRecordTooLong(first, firstLength)) {
    // The file the record names is unknown: it does not pass unread.
    WriteDecisionReply(reply, replyLength, UnreadRequestDecision(firstLength));
    return;
  }
  RequestMap request;
  // Stricter than BeginCommand: a record that does not parse ends the command, with the reply
  // untouched.
  if (!ParseRequestJson(first, firstLength, &request)) {
    Log(kLogFailure, "[dlp][channelguard][fileacess] failed to get the map.");
    return;
  }
  const char* channel = ChannelText(command);
  if (channel == nullptr) {
    Log(kLogFailure, "[dlp][channelguard][fileacess] unkown channel:" + std::to_string(command));
    return;
  }
  const std::string source = request["source_file"];
  Log(kLogRoutine, std::string("[dlp][channelguard][fileaccess] channel:[") + channel +
                       "],file name:[" + source + "]");

  uint32_t decision = kDecisionPass;
  auto job = std::make_shared<CFileAccessScanJob>(engine);
  job->Objects().AddChannel(channel, request["process_name"]);
  std::string path;
  VerdictProbe probe;

  // Without a source file only the channel and process name are scanned, and the probe stays a
  // default one, under which nothing is kept.
  if (!source.empty()) {
    uint32_t size = vndlp::common::kSizeUnknown;
    std::shared_ptr<platform::CallerFile> file;
    // Check also fills path, size and file, which the later steps need. Its own block and pass
    // answers return at once and are not remembered for repeats.
    switch (m_sourceFiles.Check(source, request, &path, &size, &file)) {
      case SourceFileStep::kBlock: WriteDecisionReply(reply, replyLength, kDecisionBlock); return;
      case SourceFileStep::kPass: WriteDecisionReply(reply, replyLength, kDecisionPass); return;
      case SourceFileStep::kScan: break;
    }
    // Runs before the probe is built, so a repeat does not digest the file again. A false answer
    // has still recorded this request as the latest one.
    if (AnswerRepeatedRequest(path, command, request["process_name"], reply, replyLength)) return;
    // The file is digested once: the released-files gate and the verdict cache share it.
    probe =
        VerdictProbe::ForFile(m_strChannelName, channel, request["process_name"], path, file, size);
    if (m_releasedFiles.Pass(path, file != nullptr ? file->fd() : -1, probe.WholeFile())) {
      WriteDecisionReply(reply, replyLength, kDecisionPass);
      return;
    }

    std::string password;
    if (UnlockEncryptedArchive(path, file != nullptr ? file->fd() : -1, &password) ==
        ArchiveStep::kBlock) {
      WriteDecisionReply(reply, replyLength, kDecisionBlock);
      return;
    }
    auto& root = SourceFileGate::AddSourceFile(job->Objects(), path, size, file);
    if (!password.empty()) {
      root.SetPassword(password);
      // What an archive's password opens is not part of the key: such a scan is not kept.
      probe = VerdictProbe();
    }
    // Must follow the password step, because replacing the probe there would drop the root file.
    probe.SetRootFile(&root);
  }

  const bool cached = AnsweredFromCache(probe, engine);
  // For cached content kScanFailed is only a filler; the test below looks at cached first, so it
  // is never taken for a failure.
  const int result = cached ? CFileAccessScanJob::kScanFailed : Scan(job);
  // Only completed scans and cache answers are remembered for repeats. A timed-out scan enters
  // neither branch and keeps the kDecisionPass set at the start.
  if (cached ||
      (result != CFileAccessScanJob::kScanFailed && result != CFileAccessScanJob::kScanTimedOut)) {
    if (cached) {
      decision = kDecisionPass;
    } else {
      Log(kLogRoutine, "[dlp][channelguard][fileacess] scan is successful.");
      probe.NameFileMd5(job->Output());
      decision = Decide(*job, request, source.empty() ? nullptr : &path);
      KeepIfClean(probe, engine, job->Output(), decision);
    }
    // Locked only after Decide, which may show a confirmation window, so other commands are not
    // held up by it. The fields change together, so a reader never pairs one scan's path with
    // another's decision.
    std::lock_guard<std::mutex> lock(m_lock);
    m_uLastAnswerTime = platform::GetTickCount();
    m_uLastDecision = uint16_t(decision);
    m_strDecisionPath = path;
    m_uDecisionCommand = command;
    m_strDecisionProcess = request["process_name"];
  } else if (result == CFileAccessScanJob::kScanFailed) {
    Log(kLogFailure, "[dlp][channelguard][fileacess] scan is failed.");
    decision = FailedScanDecision(request, source.empty() ? m_strFileName : path);
  }
  WriteDecisionReply(reply, replyLength, decision);
}

// Compares with both the latest request and the latest decision, because a request is recorded
// before its scan ends. If B was decided and A is still being scanned, a second request for A
// matches the latest request, but the decision is B's; the m_strDecisionPath test keeps B's answer
// from going to A.
bool CFileAccessCtrl::AnswerRepeatedRequest(const std::string& path, uint32_t command,
                                            const std::string& process, uint8_t* reply,
                                            uint32_t* replyLength) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Read under the lock, as the stored time is. Read earlier, it could be older than a time
  // another command has just stored, and the unsigned difference would come out huge.
  const uint32_t now = platform::GetTickCount();
  // Before any scan completed there is no decision to repeat.
  // A copy's answer is not a burn's, and one program's answer is not another's: the policy's
  // targets may treat two channels or two processes apart.
  if (!m_strLastPath.empty() && m_strLastPath == path && m_strDecisionPath == path &&
      m_uLastCommand == command && m_uDecisionCommand == command && m_strLastProcess == process &&
      m_strDecisionProcess == process && now - m_uLastAnswerTime < kRepeatWindowMs &&
      ReplyUsable(reply, replyLength) && m_uLastDecision != kNoDecision) {
    reply[0] = uint8_t(m_uLastDecision & 0xFF);
    // Each repeat restarts the window, so a run of requests less than kRepeatWindowMs apart shares
    // one decision.
    m_uLastAnswerTime = now;
    return true;
  }
  m_strLastPath = path;
  m_uLastCommand = command;
  m_strLastProcess = process;
  return false;
}

bool CFileAccessCtrl::GetEncryptedPackagePopupStatus() {
  SwitchReading reading = ReadPromptSwitch();
  // An unreadable switch counts as off, so no password is asked for.
  if (!reading.mapped) {
    Log(kLogFailure, "[dlp][channelguard][fileacess] get policy fail.");
    reading.value = 0;
  }
  Log(kLogRoutine, "[dlp][channelguard][fileacess] GetEncryptedPackagePopupStatus:" +
                       std::to_string(reading.value));
  return reading.value != 0;
}

CFileAccessCtrl::ArchiveStep CFileAccessCtrl::UnlockEncryptedArchive(const std::string& path,
                                                                     int fd,
                                                                     std::string* password) {
  password->clear();
  if (!GetEncryptedPackagePopupStatus()) return ArchiveStep::kScan;
  // The inspector remembers its file and open archive between calls, so the lock spans the whole
  // sequence. That includes the password window: other commands that get this far wait until it is
  // answered.
  std::lock_guard<std::mutex> archive(m_archiveLock);
  if (!m_archive.IsArchiveCandidate(path, fd)) return ArchiveStep::kScan;
  if (!m_archive.GetIsEncrypt()) {
    // GetIsEncrypt may leave the archive open even when its answer is false.
    m_archive.CloseArchive();
    return ArchiveStep::kScan;
  }
  std::string given;
  const int action = m_archive.AskForPassword(&given);
  ArchiveStep step = ArchiveStep::kBlock;
  // Only an explicit refusal skips the test. An unreadable answer, action -1, still goes to
  // TestPassword with whatever was given. A password that fails blocks the file; there is no
  // second prompt here.
  if (action != kPasswordRefused && m_archive.TestPassword(given)) {
    *password = given;
    step = ArchiveStep::kScan;
  }
  m_archive.CloseArchive();
  m_archive.ClearPassword();  // the scan object has its own copy
  return step;
}

int CFileAccessCtrl::Scan(const std::shared_ptr<CFileAccessScanJob>& job) {
  SettingsBlock settings;
  const bool read = ReadSettingsBlock(&settings);
  bool inForce = false;
  float limitMs = 0.0f;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The stored limit changes only while the switch is on, for example 2.5 seconds to 2500 ms.
    // The local copy keeps this command's wait steady if another command updates the field.
    if (read && settings.TimeLimitSwitch() != 0) {
      m_fTimeLimitMs = settings.ScanTimeSeconds() * 1000.0f;
      inForce = true;
    }
    limitMs = m_fTimeLimitMs;
  }
  // Written as a negation so that a limit that is not a number also leads to the untimed scan,
  // like zero or a negative one.
  if (!(inForce && limitMs > 0.0f)) {
    Log(kLogRoutine, "[dlp][channelguard][fileacess] async scan ");
    return job->RunDirect();
  }
  Log(kLogRoutine, "[dlp][channelguard][fileacess] sync scan ");
  int threadError = 0;
  // Whole milliseconds, the fraction cut off; a limit beyond 32 bits waits as long as it can.
  const uint32_t waitMs = limitMs >= 4294967295.0f ? UINT32_MAX : uint32_t(limitMs);
  const int result = CFileAccessScanJob::RunTimed(job, waitMs, &threadError);
  // A nonzero threadError separates a thread that did not start from a scan that failed. Both
  // return kScanFailed, and Handle decides them alike.
  if (result == CFileAccessScanJob::kScanFailed && threadError != 0) {
    Log(kLogFailure,
        "[dlp][channelguard][fileacess] can not scan, because create scan thread error,code:" +
            std::to_string(threadError));
  } else if (result == CFileAccessScanJob::kScanTimedOut) {
    Log(kLogRoutine,
        "[dlp][channelguard][fileacess] sync scan time-out,can not scan pass the file,time:" +
            std::to_string(limitMs));
  } else {
    Log(kLogRoutine, "[dlp][channelguard][fileacess] sync scan completed in time range. time: " +
                         std::to_string(limitMs));
  }
  return result;
}

// A null fileName means the request named no file, and m_strFileName is used. Whatever the report
// puts into the local list is dropped on return.
uint32_t CFileAccessCtrl::Decide(const CFileAccessScanJob& job, const RequestMap& request,
                                 const std::string* fileName) {
  std::list<std::string> none;
  // The window names this command's file; the base's field is one for all commands.
  return ScanEndDecision(job.Output(), request, &none, false, 3,
                         fileName != nullptr ? *fileName : m_strFileName);
}

}  // namespace cg

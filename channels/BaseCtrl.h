// CBaseCtrl: the base of the five channel controllers. It holds what every controller needs (the
// policy store, the channel's names, the popup state) and makes the decision all channels share:
// after a scan, turn the engine's output into pass or block, show the user what the matched rule
// asks for, and report the incident. It also offers the big-file test that lets very large content
// pass unscanned.
//
// Threads: commands of one channel run on several RPC threads at once. Nothing of a command is
// kept in the controller: each command takes its own copies of the engine and the rule tables.
// The last popup time is the one field commands share (a lost update only changes which of two
// near-simultaneous popups is shown).
#ifndef CG_CHANNELS_BASECTRL_H_
#define CG_CHANNELS_BASECTRL_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "request/RequestRecord.h"
#include "channels/VerdictProbe.h"
#include "incident/EdlpLog.h"
#include "platform/CallerFile.h"
#include "policy/PolicyStore.h"
#include "scaninput/ScanObjectSet.h"
#include "ui/PopupState.h"

namespace cg {

inline constexpr uint32_t kDecisionPass = 0;
inline constexpr uint32_t kDecisionBlock = 1;

// The log line of a released file that passes unscanned starts with this (加白文件计数减1：1kmd5=).
inline constexpr const char* kReleasedPassHead =
    "\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6\xE8\xAE\xA1\xE6\x95\xB0\xE5\x87\x8F"
    "1\xEF\xBC\x9A"
    "1kmd5=";

// The narrow path the engine and the file system are given for a request's UTF-8 path: in the
// process's code page, or in code page 936 on English (United States) systems, where the
// code-page hook makes 936 the narrow code page.
std::string PrepareSourcePath(const std::string& utf8Path);

// What the first steps for a file a hook names decided.
enum class SourceFileStep {
  kScan,   // go on: the file may be read for the caller and is not big
  kBlock,  // the caller could not read the file itself
  kPass,   // a big file, which passes unscanned
};

class CBaseCtrl {
 public:
  CBaseCtrl();
  virtual ~CBaseCtrl();

  // Handles one command of the controller's channel (slot 1; slot 0 is the destructor). `reply`
  // and `replyLength` are both null for a one-way call. The buffers are valid only during the call
  // and are not NUL-terminated. Answers 0; the decision travels in the reply. Thread-safe.
  virtual uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                 const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                 uint32_t* replyLength) = 0;

  // The decision for a scanned output: 0 pass, 1 block. Shows notices or the confirmation window
  // and reports the incident as the matched rules' actions ask. `reportFiles` is passed on to the
  // report (mode 2 fills it with the courier's file paths).
  uint32_t ScanEndDecision(const vndlp::wrapper::CVnOutput& output, const RequestMap& request,
                           std::list<std::string>* reportFiles, bool fileFlag, int reportMode);
  // The same, with the "file_name" text of the confirmation window given for this command, for a
  // controller whose commands name different files at the same time (the field would mix them).
  uint32_t ScanEndDecision(const vndlp::wrapper::CVnOutput& output, const RequestMap& request,
                           std::list<std::string>* reportFiles, bool fileFlag, int reportMode,
                           const std::string& fileNameText);

  // The decision for a request whose record was too long to read (RequestRecordTooLong): what it
  // names is unknown, so the incomplete-scan setting decides, with notice and incident.
  uint32_t UnreadRequestDecision(uint32_t length);

  // The decision for content the engine failed to scan (its Scan answered -1): nothing of it was
  // read, so it does not pass as clean; the incomplete-scan setting decides, with notice and
  // incident.
  uint32_t FailedScanDecision(const RequestMap& request, const std::string& fileNameText);

  // True when content of `size` bytes is big (above the agent's big-file limit); *report then
  // says whether its release is reported.
  static bool IsBigContent(uint64_t size, bool* report);

  // Reports that big content passed unscanned.
  void BigFileReleaseReport(const RequestMap& request, const std::list<_LogFileEntry>& files);

  // The steps every controller takes for a file a hook names before anything reads it: its narrow
  // path (*path, for names in logs and incidents), the file opened once with the caller's rights
  // (*file; reached with the request's own UTF-8 bytes), its size (*size) and the big-file test,
  // whose release report goes out as the settings ask. A file the caller may not read, one that
  // does not exist, one that is not a regular file (a FIFO, device, socket, folder) or one that
  // cannot be opened or mapped for any other reason is refused with a log line: kBlock. kScan
  // always comes with the opened file; everything after reads *file, never the path again.
  SourceFileStep CheckSourceFile(const std::string& utf8Source, const RequestMap& request,
                                 std::string* path, uint32_t* size,
                                 std::shared_ptr<platform::CallerFile>* file);

  // The root file to scan for a file CheckSourceFile let through (always one it opened): the
  // engine reads the mapping of the caller's descriptor (kept alive by `objects`). Without a file
  // the engine is given the path, read with the host's rights: only for a path no caller named.
  static vndlp::common::CVnRootFile& AddSourceFile(CScanObjectSet& objects, const std::string& path,
                                                   uint32_t size,
                                                   const std::shared_ptr<platform::CallerFile>& file);

  // When the send-count ledger releases the file (its descriptor `fd` when open, else the file at
  // `path`) and one use of its grant could be taken for this send, logs it and answers true: the
  // file passes unscanned. A grant whose last use another send took first, or a take the database
  // refused, answers false (scan the file).
  static bool PassReleasedFile(const std::string& path, int fd = -1);

  const std::string& ChannelName() const { return m_strChannelName; }

  // Whether the process the command runs for may itself read the file at `narrowPath` (the host
  // reads it with its own rights). Logs the refusal at level 35 when not.
  bool CallerMayRead(const std::string& narrowPath) const;

 protected:
  // The engine of the store for one command (empty when none is loaded).
  std::shared_ptr<CPolicyEngine> GetEngine() const;

  // The verdict cache at a scan. AnsweredFromCache answers true, with the log line of a clean
  // decision, when `probe` knows the content clean under `engine`: it passes unscanned.
  // KeepIfClean keeps `decision` when it passed content that was read in full and in which nothing
  // was hit, and the store still holds `engine` (so the rule actions it was decided with are the
  // engine's own).
  bool AnsweredFromCache(const VerdictProbe& probe,
                         const std::shared_ptr<CPolicyEngine>& engine) const;
  void KeepIfClean(const VerdictProbe& probe, const std::shared_ptr<CPolicyEngine>& engine,
                   const vndlp::wrapper::CVnOutput& output, uint32_t decision) const;

  // Log lines of the controller: "[dlp][channelguard][<channel>]" + tail.
  void LogChannel(int level, std::string_view tail) const;

  PolicyStore* m_pPolicyStore = nullptr;
  std::string m_strChannelName;
  std::string m_strFileName;  // code page 936; "file_name" of the confirmation window

 private:
  // The decision on content that could not be read in full and held no hit (`output` null when
  // nothing was scanned): the incomplete-scan setting's, with the log line, the notice or the
  // confirmation window, and the incident.
  uint32_t IncompleteScanDecision(const vndlp::wrapper::CVnOutput* output,
                                  const RequestMap& request, const std::string& reason,
                                  const std::string& fileNameText);

  // Shows the print channel's popups only when `gapMs` passed since the last one; the last popup
  // time is set to now either way. Other channels always show them.
  bool PopupAllowed(uint32_t gapMs);

  std::atomic<uint32_t> m_uLastPopupTime;
  CPopupState m_popupState;
};

}  // namespace cg

#endif  // CG_CHANNELS_BASECTRL_H_

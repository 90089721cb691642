// CBaseCtrl: the base of the five channel controllers. It holds what every controller needs (the
// policy store, the channel's names, the popup state) and the collaborators the controllers work
// with: the decision all channels share after a scan (ScanDecisionMaker: pass or block, what the
// user sees, the incident), the first steps for a file a hook names (SourceFileGate: opened as the
// caller, the big-file test) and the released-files gate (ReleasedFileGate).
//
// Threads: commands of one channel run on several RPC threads at once. Nothing of a command is
// kept in the controller: each command takes its own copies of the engine and the rule tables.
// The last popup time (in the decision maker) is the one field commands share.
#ifndef CG_CHANNELS_BASECTRL_H_
#define CG_CHANNELS_BASECTRL_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "channels/ReleasedFileGate.h"
#include "channels/ScanDecisionMaker.h"
#include "channels/SourceFileGate.h"
#include "channels/VerdictProbe.h"
#include "incident/EdlpLog.h"
#include "policy/PolicyStore.h"
#include "request/RequestRecord.h"
#include "scaninput/ScanObjectSet.h"
#include "ui/PopupState.h"

namespace cg {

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

  const std::string& ChannelName() const { return m_strChannelName; }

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
  // What KeepIfClean asks of a decision before it keeps it, for callers with several probes.
  bool CleanToKeep(const std::shared_ptr<CPolicyEngine>& engine,
                   const vndlp::wrapper::CVnOutput& output, uint32_t decision) const;

  // The first steps of a command that scans what its record describes: the store's engine and
  // the request record of the first buffer. Answers false when the command ends here: without an
  // engine (the reply is left as it is) or with a record too long to read (the reply says it does
  // not pass unread). A record that does not parse is logged and `request` keeps what was read.
  // Log lines start with `logPrefix` ("[dlp][channelguard][im]").
  bool BeginCommand(const uint8_t* first, uint32_t firstLength, uint8_t* reply,
                    uint32_t* replyLength, std::string_view logPrefix,
                    std::shared_ptr<CPolicyEngine>* engine, RequestMap* request);

  // Scans `objects` with `engine` and decides on the result: a failed scan as content that could
  // not be read, otherwise by the scan's end decision, which is kept under `probe` when it passed
  // clean content. The two log lines start with `logPrefix` ("[dlp][channelguard][im]").
  uint32_t ScanAndDecide(const std::shared_ptr<CPolicyEngine>& engine,
                         const CScanObjectSet& objects, const RequestMap& request,
                         const VerdictProbe& probe, std::string_view logPrefix);

  // Log lines of the controller: "[dlp][channelguard][<channel>]" + tail.
  void LogChannel(int level, std::string_view tail) const;

  PolicyStore* m_pPolicyStore = nullptr;
  std::string m_strChannelName;
  std::string m_strFileName;  // code page 936; "file_name" of the confirmation window
  SourceFileGate m_sourceFiles{m_strChannelName};
  ReleasedFileGate m_releasedFiles;

 private:
  ScanDecisionMaker m_decision{m_strChannelName};  // holds the last popup time
  CPopupState m_popupState;
};

}  // namespace cg

#endif  // CG_CHANNELS_BASECTRL_H_

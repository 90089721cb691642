// The decision every channel shares after a scan: the engine's output becomes pass or block, the
// user sees what the matched rule asks for (a block notice, a warning, the confirmation window),
// and the incident is reported. Content that could not be read in full and held no hit is decided
// by the agent's incomplete-scan setting.
//
// The print channel paces its popups: a notice only when a second passed since the last popup, the
// confirmation window only after five; the other channels always show them.
//
// Threads: commands of one channel decide on several RPC threads at once. The last popup time is
// the one field they share (a lost update only changes which of two near-simultaneous popups is
// shown).
#ifndef CG_CHANNELS_SCANDECISIONMAKER_H_
#define CG_CHANNELS_SCANDECISIONMAKER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "Common/VnDLP.h"
#include "policy/PolicyStore.h"
#include "request/RequestRecord.h"

namespace cg {

inline constexpr uint32_t kDecisionPass = 0;
inline constexpr uint32_t kDecisionBlock = 1;

class ScanDecisionMaker {
 public:
  // `channelName` is the controller's channel name, read at each decision (the controller sets it
  // after the decision maker is made). The last popup time starts at now.
  explicit ScanDecisionMaker(const std::string& channelName);

  // The decision for a scanned output under the rule actions and names of `store`: 0 pass,
  // 1 block. `reportFiles`, `fileFlag` and `reportMode` are passed on to the report;
  // `fileNameText` is the "file_name" of the confirmation window.
  uint32_t ScanEnd(const PolicyStore* store, const vndlp::wrapper::CVnOutput& output,
                   const RequestMap& request, std::list<std::string>* reportFiles, bool fileFlag,
                   int reportMode, const std::string& fileNameText);

  // The decision on content that could not be read in full and held no hit (`output` null when
  // nothing was scanned): the incomplete-scan setting's, with the log line, the notice or the
  // confirmation window, and the incident.
  uint32_t Incomplete(const vndlp::wrapper::CVnOutput* output, const RequestMap& request,
                      const std::string& reason, const std::string& fileNameText);

 private:
  // Shows the print channel's popups only when `gapMs` passed since the last one; the last popup
  // time is set to now either way. Other channels always show them.
  bool PopupAllowed(uint32_t gapMs);
  // The confirmation window's answer for `input` (-1 when it was not shown), with its log lines.
  int AskUser(const std::string& input, std::string* reason);
  void Log(int level, std::string_view tail) const;

  const std::string& m_channelName;
  std::atomic<uint32_t> m_uLastPopupTime;
};

}  // namespace cg

#endif  // CG_CHANNELS_SCANDECISIONMAKER_H_

#include "channels/IncompleteScan.h"

#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {

IncompleteScanAction ReadIncompleteScanAction() {
  const std::string value = Utf16ToUtf8(CommonConfigString(u"dlp", u"incomplete_scan"));
  if (value.empty() || value == "block") return IncompleteScanAction::kBlock;
  if (value == "pass") return IncompleteScanAction::kPass;
  if (value == "confirm") return IncompleteScanAction::kConfirm;
  LogLine(kLogFailure, "[dlp][channelguard][base] unknown incomplete_scan value \"" +
                           value.substr(0, 64) + "\", read as block.");
  return IncompleteScanAction::kBlock;
}

const char* IncompleteScanActionName(IncompleteScanAction action) {
  switch (action) {
    case IncompleteScanAction::kPass: return "pass";
    case IncompleteScanAction::kConfirm: return "confirm";
    case IncompleteScanAction::kBlock: break;
  }
  return "block";
}

std::string IncompleteScanNotice(const std::string& reason, bool blocked) {
  return std::string("The content could not be checked in full (") + reason + "); it was " +
         (blocked ? "blocked." : "let through and reported.");
}

}  // namespace cg

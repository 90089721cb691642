#include <string>

#include "host/Exports.h"
#include "platform/Paths.h"
#include "support/Framework.h"
#include "support/TextEncoding.h"

namespace cg::host {

// The report courier library the agent ships beside the module; empty until InitUpLoad ran.
std::string& ReportCourierPath() {
  static std::string path;
  return path;
}

}  // namespace cg::host

CG_EXPORT void InitUpLoad() {
  std::u16string folder;
  if (!cg::GetAgentFolder(&folder)) return;
  cg::host::ReportCourierPath() =
      cg::platform::JoinPath(cg::Utf16ToUtf8(folder), "dlp\\x86\\ReportCourier.so");
}

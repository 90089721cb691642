#include <string>

#include "host/Exports.h"
#include "host/Lifecycle.h"
#include "incident/ReportUploader.h"
#include "ledger/SendCountLedger.h"
#include "platform/Paths.h"
#include "support/Framework.h"
#include "support/TextEncoding.h"

CG_EXPORT void InitUpLoad() {
  std::u16string folder;
  if (!cg::GetAgentFolder(&folder)) return;
  cg::ReportUploader::Instance().Init(
      cg::platform::JoinPath(cg::Utf16ToUtf8(folder), "dlp\\x86\\ReportCourier.so"));
  // The ledger loads SendTally.so and subscribes to login changes once, here rather than on the
  // first released file.
  cg::SendCountLedger::Instance();
}

CG_EXPORT void StopServing() { cg::host::StopSequence(); }

#include "host/rpc/RpcEventReport.h"

#include <cstdio>
#include <vector>

#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "support/TextEncoding.h"

namespace cg::host {

void ReportServerEvent(std::u16string_view serverName, std::string_view message) {
  const std::string source = Utf16ToUtf8(serverName);
  // Read just after the source is known, as the event source registration would.
  const uint32_t lastError = platform::GetLastError();
  char first[256];
  std::snprintf(first, sizeof(first), "%s error: %d", source.c_str(), static_cast<int>(lastError));
  platform::ReportSystemEvent(source, platform::EventType::kError,
                              std::vector<std::string>{first, std::string(message)});
}

}  // namespace cg::host

// Asks the host whether a staged file may land on the volume: command 2 (file access) over the
// local RPC, as any hook asks.
//
// The request names the staged file ("source_file"), the destination on the volume
// ("dest_file"), the writing program ("process_name") and the writer's account
// ("sourceapp_account"). The host sees the daemon's own account as the caller: the daemon names
// only files it staged itself in its private folder, so no user can make the host read a file of
// their choosing through it.
#ifndef CG_GUARDS_USB_HOSTVERDICT_H_
#define CG_GUARDS_USB_HOSTVERDICT_H_

#include <string>

#include "guards/usbmounts/UsbSettings.h"
#include "guards/usb/WriterInfo.h"
#include "rpcclient/cg_rpc_client.h"

namespace cg::usb {

enum class Verdict { kPass, kBlock };

struct VerdictAnswer {
  Verdict verdict = Verdict::kBlock;
  bool answered = false;  // false: the host gave no decision and the unreachable setting decided
  std::string reason;     // why there was no decision
};

class HostVerdict {
 public:
  explicit HostVerdict(const UsbSettings& settings);
  ~HostVerdict();
  HostVerdict(const HostVerdict&) = delete;
  HostVerdict& operator=(const HostVerdict&) = delete;

  VerdictAnswer Ask(const std::string& stagedPath, const std::string& destination,
                    const WriterInfo& writer);

 private:
  Unreachable m_unreachable;
  cg_rpc_client* m_client = nullptr;
  int m_createError = 0;
};

// The request record of one staged file (compact JSON).
std::string VerdictRequestJson(const std::string& stagedPath, const std::string& destination,
                               const WriterInfo& writer);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_HOSTVERDICT_H_

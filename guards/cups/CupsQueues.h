// The scheduler's print queues and their device URIs, through libcups (the scheduler of
// $CUPS_SERVER, else the system's).
//
// CUPS reports a device URI without its user-info ("ipp://user:password@host/..." comes back as
// "ipp://host/..."); the whole URI stands only in its printers.conf. So that guarding and
// unguarding keep a queue's URI exactly, QueueDeviceUri takes printers.conf's URI, and only when
// it is the one CUPS reports: CUPS saves printers.conf up to half a minute after a change
// (DirtyCleanInterval), and a URI read before that could lose the credentials: the file counts
// when it was written at or after the queue's "printer-config-change-time".
#ifndef CG_GUARDS_CUPS_CUPSQUEUES_H_
#define CG_GUARDS_CUPS_CUPSQUEUES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace cg::cups_guard {

struct CupsQueue {
  std::string name;
  std::string deviceUri;  // as CUPS reports it (no credentials)
};

// Every queue of the scheduler, in its order; unavailable when the scheduler cannot be asked.
Result<std::vector<CupsQueue>> ListQueues();

// The device URI of `queue`, exactly as configured: as CUPS reports it when CUPS takes nothing
// out of it (a guarded URI, one without "//"), else from `serverRoot`/printers.conf. False with
// why when there is no such queue, the scheduler cannot be asked, printers.conf cannot be read
// (only root may) or does not hold the queue's current URI yet: not found, unavailable,
// permission denied, unavailable.
Result<std::string> QueueDeviceUri(const std::string& queue, const std::string& serverRoot);

// Sets the device URI of `queue` (CUPS-Add-Modify-Printer; needs the scheduler's admin rights).
Status SetQueueDeviceUri(const std::string& queue, const std::string& uri);

// The "DeviceURI" of queue `queue` in a printers.conf text.
std::optional<std::string> PrintersConfDeviceUri(std::string_view printersConf,
                                                 std::string_view queue);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_CUPSQUEUES_H_

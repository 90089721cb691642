// The real device URIs of guarded queues whose URI holds credentials.
//
// CUPS shows every account a queue's device URI with the user-info of "scheme://user:pw@host"
// taken out, but a guarded URI starts "channelguard:", which CUPS does not take apart: a
// password inside it would be shown to anyone who lists the queues. So a guarded queue's device
// URI carries the real URI without credentials, and the whole real URI is kept here, one file
// per queue (STATE/print-guard/QUEUE, mode 0600 in a folder of mode 0700), for the backend to
// print with and for unguard to give back exactly.
#ifndef CG_GUARDS_CUPS_SAVEDDEVICEURIS_H_
#define CG_GUARDS_CUPS_SAVEDDEVICEURIS_H_

#include <optional>
#include <string>
#include <utility>

#include "base/Status.h"

namespace cg::cups_guard {

class SavedDeviceUris {
 public:
  explicit SavedDeviceUris(std::string folder) : folder_(std::move(folder)) {}

  // Keeps `realUri` for `queue`. Invalid argument when the queue's name cannot be a file name
  // ("", ".", "..", or one with '/'), an I/O error when the file cannot be written.
  Status Save(const std::string& queue, const std::string& realUri) const;

  // The saved URI of `queue` when it is `shownUri` with credentials (so a queue changed since
  // it was guarded never gets an old URI); nullopt otherwise.
  std::optional<std::string> Find(const std::string& queue, const std::string& shownUri) const;

  void Forget(const std::string& queue) const;

 private:
  std::string folder_;
};

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_SAVEDDEVICEURIS_H_

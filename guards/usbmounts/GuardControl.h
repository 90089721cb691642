// Putting a guarded view over a volume and taking it away again (dlpagent usb).
#ifndef CG_GUARDS_USB_GUARDCONTROL_H_
#define CG_GUARDS_USB_GUARDCONTROL_H_

#include <string>
#include <vector>

#include "guards/usbmounts/MountTable.h"

namespace cg::usb {

struct GuardOutcome {
  bool ok = false;
  std::string message;  // what was done, or why it failed
};

// Starts the daemon `daemon` (DIR/bin/dlpusbview) for the folder `mountPoint` and waits until its
// view is mounted there (at most 10 s). The daemon's log lines are appended to `logFile`.
GuardOutcome GuardVolume(const std::string& daemon, const std::string& mountPoint,
                         const std::string& logFile);

// Unmounts the view at `mountPoint` and waits for its daemon to end (at most 10 s); the volume
// beneath stays as it was. A view with files open fails (EBUSY) unless `detach` (lazy unmount).
GuardOutcome UnguardVolume(const std::string& mountPoint, bool detach = false);

// Waits until the daemon `pid` has ended (reaping it when it is our child); false after 10 s.
bool WaitForDaemonEnd(int pid);

// The views of the mount table.
std::vector<MountEntry> GuardedViews();

// `path` made absolute and free of links, or "" when it is not an existing folder.
std::string CanonicalFolder(const std::string& path);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_GUARDCONTROL_H_

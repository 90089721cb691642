// The settings of the guarded USB view: section [usb] of the agent configuration
// (DIR/conf/agent.conf), with defaults for every key.
//
//   [usb]
//   unreachable = block          # block | pass: a write the host cannot decide on
//   staging_dir = /var/lib/...   # where written files wait for the verdict (default
//   STATE/usb/staging) staging_quota_mb = 4096      # the most all staged files may hold together
//   answer_timeout_seconds = 0   # 0: wait for the host as long as it takes (a confirmation window)
//   mount_roots = /media,/run/media   # where `dlpusbview watch` looks for removable volumes
#ifndef CG_GUARDS_USB_USBSETTINGS_H_
#define CG_GUARDS_USB_USBSETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace cg::usb {

enum class Unreachable { kBlock, kPass };

struct UsbSettings {
  Unreachable unreachable = Unreachable::kBlock;
  std::string stagingDir;
  uint64_t stagingQuotaBytes = 4096ull << 20;
  int answerTimeoutSeconds = 0;
  std::vector<std::string> mountRoots{"/media", "/run/media"};
  std::string socketPath;             // the host's socket in the runtime folder
  std::string stateDir;               // STATE/usb: the daemons' pid files
  std::string logDir;                 // the agent's log folder
  std::vector<std::string> problems;  // values that were not understood (the default holds)
};

// Reads the agent tree's configuration (platform.conf for the folders, agent.conf for [usb]).
UsbSettings LoadUsbSettings();

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_USBSETTINGS_H_

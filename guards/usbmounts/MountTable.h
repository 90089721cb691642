// The mount table of this process's namespace (/proc/self/mountinfo) as the USB guard reads it.
#ifndef CG_GUARDS_USB_MOUNTTABLE_H_
#define CG_GUARDS_USB_MOUNTTABLE_H_

#include <string>
#include <vector>

namespace cg::usb {

// The file-system type of a guarded view, as the mount table shows it.
inline constexpr const char* kViewFsType = "fuse.dlpusbview";
// Its source column: "channelguard-usb:PID", the daemon that serves it.
inline constexpr const char* kViewSourcePrefix = "channelguard-usb:";

struct MountEntry {
  int id = 0;
  int parentId = 0;
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

// The entries in table order; an unreadable table gives none.
std::vector<MountEntry> ReadMountTable(const std::string& file = "/proc/self/mountinfo");

// The entry that is seen at `mountPoint` (the last one mounted there), or null.
const MountEntry* TopMountAt(const std::vector<MountEntry>& table, const std::string& mountPoint);

bool IsView(const MountEntry& entry);
// The pid of the daemon serving a view; 0 when the source does not name one.
int ViewDaemonPid(const MountEntry& entry);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_MOUNTTABLE_H_

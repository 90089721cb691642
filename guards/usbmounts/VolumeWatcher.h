// Guards removable volumes as they are mounted: watches the mount table for mounts below the
// mount roots (udisks2 mounts sticks under /media/USER and /run/media/USER), puts a view over each
// new one, and takes the view away when its volume goes.
//
// When a view the watcher made is unmounted while its volume stays mounted (a desktop's eject
// unmounts the topmost mount at the volume's folder, which is the view), the watcher completes the
// eject by unmounting the volume too; a volume that is busy is guarded again, so that it never
// stays mounted without its view.
#ifndef CG_GUARDS_USB_VOLUMEWATCHER_H_
#define CG_GUARDS_USB_VOLUMEWATCHER_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "guards/usbmounts/MountTable.h"

namespace cg::usb {

class VolumeWatcher {
 public:
  VolumeWatcher(std::vector<std::string> roots, std::string daemon, std::string logFile);

  // One pass over the mount table; answers the lines of what it did.
  std::vector<std::string> Step();

  // Steps whenever the mount table changes (and every 2 s) until `stop` is set; then takes away
  // the views it made (lazily, so that open files do not keep it waiting).
  void Run(const std::atomic<bool>& stop);

 private:
  bool UnderRoots(const std::string& mountPoint) const;

  std::vector<std::string> m_roots;
  std::string m_daemon;
  std::string m_logFile;
  struct Guarded {
    std::string folder;
    int daemon = 0;  // the pid serving its view
  };
  std::map<int, Guarded> m_guarded;  // volume mount id -> the view we put over it
};

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_VOLUMEWATCHER_H_

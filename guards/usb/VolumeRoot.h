// The real volume beneath the guarded view, reached only through a descriptor of its top folder
// that the daemon opens before it mounts the view over it.
//
// Every path of the view ("/dir/file") is resolved below that descriptor and never leaves it: no
// symbolic link is followed on the way (the kernel has resolved the links of the view before it
// asks), ".." cannot climb out and no other mount is entered. So a link made on the volume, or one
// swapped in while a call runs, cannot make the daemon (which runs as root) open a file elsewhere.
// Functions answer a descriptor or 0, or -errno.
#ifndef CG_GUARDS_USB_VOLUMEROOT_H_
#define CG_GUARDS_USB_VOLUMEROOT_H_

#include <sys/types.h>

#include <string>

#include "platform/FdIo.h"

namespace cg::usb {

class VolumeRoot {
 public:
  // Opens `folder` (an existing folder); Valid() tells whether it worked.
  explicit VolumeRoot(const std::string& folder);
  ~VolumeRoot();
  VolumeRoot(const VolumeRoot&) = delete;
  VolumeRoot& operator=(const VolumeRoot&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  // Opens the view path `path` ("/" is the top folder) with `flags` (O_CLOEXEC is added).
  int Open(const std::string& path, int flags, mode_t mode = 0) const;

  // Opens the folder that holds `path` (O_PATH) and stores the last component in *name.
  // "/" has no parent: -EINVAL.
  int OpenParent(const std::string& path, std::string* name) const;

 private:
  int m_fd = -1;
};

using Fd = cg::platform::UniqueFd;  // a descriptor closed when the holder goes

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_VOLUMEROOT_H_

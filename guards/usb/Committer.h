// Puts a staged file on the volume in one step: its bytes go to a hidden temporary file beside the
// destination, which is synced and then renamed over the destination. A reader of the volume sees
// the old file or the whole new one, never a part; on any failure the temporary file is removed
// and the destination is as it was.
#ifndef CG_GUARDS_USB_COMMITTER_H_
#define CG_GUARDS_USB_COMMITTER_H_

#include <sys/types.h>

#include <string>

#include "guards/usb/VolumeRoot.h"

namespace cg::usb {

struct CommitOwner {
  mode_t mode = 0644;  // permission bits of the file on the volume
  uid_t uid = 0;
  gid_t gid = 0;
};

// The prefix of the temporary names; the view hides such names from listings.
inline constexpr const char* kCommitTempPrefix = ".cg-commit.";

// Copies `stagedFd` (from offset 0, in chunks) to `path` of the volume. Answers 0 or -errno.
int CommitStaged(const VolumeRoot& volume, const std::string& path, int stagedFd,
                 const CommitOwner& owner);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_COMMITTER_H_

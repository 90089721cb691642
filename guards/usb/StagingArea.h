// The private folder where files written through the view wait for the host's verdict.
//
// Each daemon stages below STAGING/pid-PID (mode 0700, root's), removed when it ends; folders that
// a daemon which died left behind are removed at the next start. The bytes of all staged files of
// the daemon are counted against the quota: a write that would pass it fails with ENOSPC, and the
// file it belongs to never reaches the volume.
#ifndef CG_GUARDS_USB_STAGINGAREA_H_
#define CG_GUARDS_USB_STAGINGAREA_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "base/Status.h"

namespace cg::usb {

class StagingArea {
 public:
  StagingArea(std::string root, uint64_t quotaBytes);
  ~StagingArea();
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;

  // Makes the folder (and removes the leftovers of dead daemons); answers why it cannot.
  Status Prepare();
  const std::string& Folder() const { return m_folder; }

  // Creates an empty staged file named `name` (the destination's file name, so that the host's
  // notice and incident name the file the user wrote) in a folder of its own; answers its
  // descriptor (read-write) and path, or -errno. Remove it with Remove.
  int Create(const std::string& name, std::string* path);
  static void Remove(const std::string& path);
  // Moves the staged file at *path to a folder of its own with a new name (same file, same
  // descriptors), so that the host, which may repeat its last answer for the same path within a
  // second, decides on content that changed since. Answers 0 or -errno (*path unchanged).
  int Renew(std::string* path);

  // Counts `bytes` more against the quota; false (nothing counted) when they do not fit.
  bool Reserve(uint64_t bytes);
  void Release(uint64_t bytes);
  uint64_t Used() const;

 private:
  std::string m_root;
  std::string m_folder;
  uint64_t m_quota;
  mutable std::mutex m_lock;
  uint64_t m_used = 0;
};

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_STAGINGAREA_H_

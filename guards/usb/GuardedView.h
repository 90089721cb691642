// The guarded view of one volume: a FUSE file system (libfuse3, high-level API) mounted over the
// volume's folder, that passes reads, listings, renames, deletes and metadata straight to the
// volume and holds every written file back until the host has passed it.
//
// A file created or opened for writing gets a staged copy in the daemon's staging area; all
// descriptors of the file write to that copy. When the last writing descriptor is closed (its
// flush), the host is asked (command 2); a passed file is committed to the volume in one step
// (Committer.h) and close succeeds, a blocked one never reaches the volume and close fails with
// EACCES. A write that finds the staging area full fails with ENOSPC, and nothing of that file
// reaches the volume.
#ifndef CG_GUARDS_USB_GUARDEDVIEW_H_
#define CG_GUARDS_USB_GUARDEDVIEW_H_

#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "guards/usb/HostVerdict.h"
#include "guards/usb/StagingArea.h"
#include "guards/usb/VolumeRoot.h"

namespace cg::usb {

struct StagedNode;

class GuardedView {
 public:
  // `mountPoint` is the folder the view is mounted on (destinations are named below it).
  GuardedView(std::string mountPoint, const VolumeRoot& volume, StagingArea& staging,
              HostVerdict& verdict);
  ~GuardedView();
  GuardedView(const GuardedView&) = delete;
  GuardedView& operator=(const GuardedView&) = delete;

  // The operations table; each operation finds the view as the FUSE context's private data.
  static const fuse_operations& Operations();

  struct Handle;  // one open descriptor of the view

  // Implementation of the operations (public for the table's trampolines).
  int GetAttr(const char* path, struct stat* st, fuse_file_info* fi);
  int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler);
  int MkDir(const char* path, mode_t mode);
  int Unlink(const char* path);
  int RmDir(const char* path);
  int Symlink(const char* target, const char* path);
  int ReadLink(const char* path, char* buf, size_t size);
  int Rename(const char* from, const char* to, unsigned int flags);
  int Link(const char* from, const char* to);
  int ChMod(const char* path, mode_t mode, fuse_file_info* fi);
  int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi);
  int Truncate(const char* path, off_t size, fuse_file_info* fi);
  int UTimens(const char* path, const struct timespec tv[2], fuse_file_info* fi);
  int Open(const char* path, fuse_file_info* fi);
  int Create(const char* path, mode_t mode, fuse_file_info* fi);
  int Read(char* buf, size_t size, off_t offset, fuse_file_info* fi);
  // Writes `data` (bytes in memory, or in a pipe the kernel spliced them into) at `offset`.
  int WriteBuf(fuse_bufvec* data, off_t offset, fuse_file_info* fi);
  int StatFs(struct statvfs* st);
  int Flush(fuse_file_info* fi);
  int Release(fuse_file_info* fi);
  int FSync(int datasync, fuse_file_info* fi);

 private:
  // The staged node of `path`, made when `create` (a new file, or a copy of the volume's file
  // unless `truncate`). Answers null with *error set on failure.
  std::shared_ptr<StagedNode> StageFor(const std::string& path, bool create, bool truncate,
                                       mode_t mode, int* error);
  std::shared_ptr<StagedNode> FindStaged(const std::string& path);
  void Forget(const std::shared_ptr<StagedNode>& node);
  // Asks the host about the node's content and commits it when passed. REQUIRES: node locked.
  int Finish(StagedNode& node);
  int Resize(StagedNode& node, uint64_t size);
  std::string PathOf(const StagedNode& node);

  std::string m_mountPoint;
  const VolumeRoot& m_volume;
  StagingArea& m_staging;
  HostVerdict& m_verdict;
  std::mutex m_nodesLock;  // the map and every node's path
  std::map<std::string, std::shared_ptr<StagedNode>> m_nodes;
};

// One line on the daemon's log (stderr), with the time.
void UsbLog(const std::string& line);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_GUARDEDVIEW_H_

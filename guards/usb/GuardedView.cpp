/*
 * Implements a FUSE view of a volume in which writes go to a staged copy until the host has
 * decided on them. Open and Create attach a Handle to a StagedNode, which the writers of a path
 * share; WriteBuf and Resize change its copy. When the last writer closes, Flush calls Finish,
 * which asks for a verdict and commits or drops the content, and Release takes care of what came
 * later. The map m_nodes finds nodes by path under m_nodesLock, while a node's own lock guards its
 * content. Files opened for reading that are not staged are read from the volume directly.
 */
#include "guards/usb/GuardedView.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "guards/usb/Committer.h"
#include "guards/usb/WriterInfo.h"

namespace cg::usb {

// A file being written through the view: its staged copy and who writes it.
struct StagedNode {
  explicit StagedNode(StagingArea& area) : staging(area) {}
  // Runs when the map and the last handle have let go of the node, so a file unlinked while open
  // stays readable until then. The bytes in `counted` go back to the quota here.
  ~StagedNode() {
    if (fd >= 0) ::close(fd);
    StagingArea::Remove(stagedPath);
    staging.Release(counted);
  }
  StagingArea& staging;
  // Lock order: the view's node lock (map and paths) is never held while waiting for this lock.
  std::mutex lock;   // everything below but `removed`
  std::string path;  // the view path (guarded by the view's node lock)
  int fd = -1;       // the staged copy
  std::string stagedPath;
  uint64_t counted = 0;              // bytes counted against the staging quota
  int writers = 0;                   // open descriptors that may write
  bool dirty = false;                // content the volume does not have yet
  int failure = 0;                   // an errno that made the content unusable (never committed)
  std::atomic<bool> removed{false};  // unlinked or replaced meanwhile: never committed
  bool asked = false;                // the host has decided on this staged path once
  // What the file will have on the volume. ChMod and ChOwn on a staged file change this record,
  // and CommitStaged applies it.
  CommitOwner owner;
  // The process whose request created the node; a later writer that joins it is not recorded.
  WriterInfo writer;
};

// One open descriptor of the view. Open and Create store its address in fi->fh, and Release
// deletes it. It either shares a node or owns `fd`, never both.
struct GuardedView::Handle {
  std::shared_ptr<StagedNode> node;  // null: a read-only descriptor of the volume's file
  int fd = -1;
  bool writes = false;
  bool append = false;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Works only inside a FUSE operation, where the context exists; its private data must be the
// GuardedView.
GuardedView& View() { return *static_cast<GuardedView*>(fuse_get_context()->private_data); }

std::string PathText(const char* path) { return path != nullptr ? path : ""; }

bool IsCommitTemp(const char* name) {
  return std::strncmp(name, kCommitTempPrefix, std::strlen(kCommitTempPrefix)) == 0;
}

// "/a/b.txt" gives "b.txt"; a text without a slash comes back whole.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lets calls that take a path reach the very file a descriptor stands for. fchmod and futimens
// refuse an O_PATH descriptor, but accept the same file by this route.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The caller of the current operation gets the new entry (volumes without owners refuse).
void OwnByCaller(int parent, const std::string& name) {
  // The result is dropped on purpose: the entry exists already and stays usable with the owner it
  // has.
  const fuse_context* context = fuse_get_context();
  (void)::fchownat(parent, name.c_str(), context->uid, context->gid, AT_SYMLINK_NOFOLLOW);
}

// Reads errno, so `result` must come from the system call made just before.
int Errno(int result) { return result == 0 ? 0 : -errno; }

GuardedView::Handle* HandleOf(fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<GuardedView::Handle*>(fi->fh) : nullptr;
}

// Programs size their writes by st_blksize (cp: at least 128 KiB): a larger block means fewer,
// larger requests through the view, which is most of what a guarded copy costs.
constexpr blksize_t kViewBlockSize = 1 << 20;

// Turns the result of a stat call into an answer for FUSE and raises the block size of regular
// files: 4096 becomes 1 MiB, while 2 MiB stays. With a result other than 0 it reads errno, so
// nothing may come between the stat call and this one.
int StatResult(int result, struct stat* st) {
  if (result != 0) return -errno;
  if (S_ISREG(st->st_mode) && st->st_blksize < kViewBlockSize) st->st_blksize = kViewBlockSize;
  return 0;
}

// The staged copy has an owner and mode of its own, so the ones the committed file will get are
// shown instead. Size and times stay those of the copy, which is how a writer sees its progress.
void FillStaged(const StagedNode& node, struct stat* st) {
  st->st_mode = S_IFREG | (node.owner.mode & 07777);
  st->st_uid = node.owner.uid;
  st->st_gid = node.owner.gid;
  st->st_nlink = 1;
}

}  // namespace

void UsbLog(const std::string& line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  struct tm local;
  // localtime_r fills a buffer of the caller's, so threads that log at the same moment do not
  // share one.
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s [usb] %s\n", stamp, line.c_str());
  std::fflush(stderr);
}

GuardedView::GuardedView(std::string mountPoint, const VolumeRoot& volume, StagingArea& staging,
                         HostVerdict& verdict)
    : m_mountPoint(std::move(mountPoint)),
      m_volume(volume),
      m_staging(staging),
      m_verdict(verdict) {}

GuardedView::~GuardedView() = default;

// Gives a copy, because Rename may change the path as soon as the lock is released. It may be
// called with the node's own lock held: the order is node first, then m_nodesLock.
std::string GuardedView::PathOf(const StagedNode& node) {
  std::lock_guard<std::mutex> lock(m_nodesLock);
  return node.path;
}

std::shared_ptr<StagedNode> GuardedView::FindStaged(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_nodesLock);
  auto it = m_nodes.find(path);
  // The shared pointer keeps the node alive for the caller even if it leaves the map right
  // afterwards.
  return it == m_nodes.end() ? nullptr : it->second;
}

// Reads node->path directly, since PathOf would take the same lock a second time. The entry goes
// only if it still holds this node: after an unlink the path may belong to a newer one.
void GuardedView::Forget(const std::shared_ptr<StagedNode>& node) {
  std::lock_guard<std::mutex> lock(m_nodesLock);
  auto it = m_nodes.find(node->path);
  if (it != m_nodes.end() && it->second == node) m_nodes.erase(it);
}

// Finds the node of `path` or makes one, and answers null with a negative errno in *error on
// failure. Lookup and insertion happen under one hold of m_nodesLock, so two callers cannot make
// two nodes for a path; the copying of old content comes after it, so that a large file does not
// hold up the whole view. The caller must count itself in `writers`.
std::shared_ptr<StagedNode> GuardedView::StageFor(const std::string& path, bool create,
                                                  bool truncate, mode_t mode, int* error) {
  auto node = std::make_shared<StagedNode>(m_staging);
  std::unique_lock<std::mutex> copying;
  int copyFrom = -1;
  struct stat st;
  {
    // One node per path: every writer of a file writes the one staged copy.
    std::lock_guard<std::mutex> lock(m_nodesLock);
    auto it = m_nodes.find(path);
    // A node found here is returned as it stands, whatever `truncate` says; that is why Open
    // empties it with Resize afterwards.
    if (it != m_nodes.end()) return it->second;

    const fuse_context* context = fuse_get_context();
    node->writer = DescribeWriter(context->pid, context->uid, context->gid);
    node->path = path;
    if (!create) {
      // O_NOFOLLOW refuses a link as the last component, so a write through the view does not
      // stage a link's target under the link's name.
      Fd opened(m_volume.Open(path, O_RDONLY | O_NOFOLLOW));
      if (!opened.ok()) {
        *error = opened.get();
        return nullptr;
      }
      if (::fstat(opened.get(), &st) != 0) {
        *error = -errno;
        return nullptr;
      }
      if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
        return nullptr;
      }
      // An overwritten file keeps its owner and mode.
      node->owner = CommitOwner{st.st_mode & 07777, st.st_uid, st.st_gid};
      // `opened` closes at the end of this block, so the later copy needs a descriptor of its own.
      // An empty file, or one about to be emptied, has nothing to copy and leaves copyFrom at -1.
      if (!truncate && st.st_size > 0) copyFrom = ::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0);
    } else {
      node->owner = CommitOwner{mode & 07777, context->uid, context->gid};
    }
    const int fd = m_staging.Create(LastComponent(path), &node->stagedPath);
    if (fd < 0) {
      if (copyFrom >= 0) ::close(copyFrom);
      *error = fd;
      return nullptr;
    }
    node->fd = fd;
    // A new or emptied file is a change even before its first byte.
    node->dirty = create || truncate;
    // Other callers that find the node wait for its copy on the node's lock, not on the view's.
    if (copyFrom >= 0) copying = std::unique_lock<std::mutex>(node->lock);
    // The node becomes visible to other threads here, with its lock already held if a copy is due.
    // Taking that lock under m_nodesLock cannot wait, because nobody else knew the node.
    m_nodes.emplace(path, node);
  }
  Fd existing(copyFrom);
  if (!existing.ok()) return node;
  // Changing part of a file: the staged copy starts as the volume's file.
  int failure = 0;
  // Room for the whole file is reserved before the first byte is copied. `counted` is set only
  // after that, so a refused reservation gives nothing back when the node is destroyed.
  if (!m_staging.Reserve(uint64_t(st.st_size))) {
    UsbLog("staging area full: cannot stage " + m_mountPoint + path);
    failure = ENOSPC;
  } else {
    node->counted = uint64_t(st.st_size);
    loff_t in = 0;
    loff_t out = 0;
    while (failure == 0 && in < st.st_size) {
      const ssize_t n =
          ::copy_file_range(existing.get(), &in, node->fd, &out, size_t(st.st_size - in), 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 before the expected size means that the source became shorter, which would
      // leave an incomplete copy. The errors tested here mean that the kernel cannot copy between
      // these two files, so one chunk is moved by hand and the loop goes on from there.
      if (n == 0 || (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP)) {
        failure = n == 0 ? EIO : errno;
        break;
      }
      std::vector<char> buffer(1 << 20);
      const ssize_t got = ::pread(existing.get(), buffer.data(), buffer.size(), in);
      if (got <= 0 || ::pwrite(node->fd, buffer.data(), size_t(got), out) != got) {
        failure = EIO;
        break;
      }
      in += got;
      out += got;
    }
  }
  if (failure != 0) {
    // Whoever found the node meanwhile gets the error too; nothing of it is ever committed.
    node->failure = failure;
    // Either mark alone keeps Finish from committing; `failure` also gives later writes their
    // error.
    node->removed = true;
    copying.unlock();
    Forget(node);
    *error = -failure;
    return nullptr;
  }
  // `copying` is unlocked on return, and callers that found the node meanwhile go on with the
  // finished copy.
  return node;
}

// Sets the size of the staged copy and keeps the quota in step. The caller must hold node.lock.
// Growth is reserved before the file grows, and shrinkage is given back after it has shrunk, so
// the quota does not count less than the file may hold: going from 4096 to 10000 bytes reserves
// 5904 first.
int GuardedView::Resize(StagedNode& node, uint64_t size) {
  if (node.failure != 0) return -node.failure;
  if (size > node.counted) {
    if (!m_staging.Reserve(size - node.counted)) {
      // The failure stays on the node: the program may ignore this error and go on, but a file
      // with a part missing must not be committed.
      node.failure = ENOSPC;
      UsbLog("staging area full: " + m_mountPoint + PathOf(node) + " will not reach the volume");
      return -ENOSPC;
    }
    node.counted = size;
  }
  if (::ftruncate(node.fd, off_t(size)) != 0) {
    node.failure = errno;
    return -node.failure;
  }
  if (size < node.counted) {
    m_staging.Release(node.counted - size);
    node.counted = size;
  }
  // Counts as a change even when the size stays the same, so the close asks the host.
  node.dirty = true;
  return 0;
}

// Decides on the staged content and, when it passes, commits it. The caller must hold node.lock,
// and it stays held through the question and the commit, so no write can slip in between what the
// host saw and what is copied. Each way out clears `dirty`, so that Release does not ask a second
// time about what Flush has settled.
int GuardedView::Finish(StagedNode& node) {
  const std::string path = PathOf(node);
  const std::string destination = m_mountPoint + path;
  // A failed copy is reported without asking the host, since it will not be committed whatever the
  // verdict is.
  if (node.failure != 0) {
    node.dirty = false;
    UsbLog("not committed (" + std::string(std::strerror(node.failure)) + "): " + destination);
    return -node.failure;
  }
  if (node.removed) {
    node.dirty = false;
    // The name is gone from the view, so there is nothing to commit and nothing to tell the
    // writer.
    return 0;
  }
  if (node.asked) {
    // Content changed after a decision: the host must not take it for the file it just decided.
    const int renewed = m_staging.Renew(&node.stagedPath);
    if (renewed != 0) {
      UsbLog("cannot stage " + destination + " again: " + std::strerror(-renewed));
      node.dirty = false;
      return -EIO;
    }
  }
  // Set before the question, so a later round renews the staged path whatever the answer was.
  node.asked = true;
  const VerdictAnswer answer = m_verdict.Ask(node.stagedPath, destination, node.writer);
  const std::string who = " (process " + node.writer.process + ", pid " +
                          std::to_string(node.writer.pid) + ", account " + node.writer.account +
                          ")";
  // Without an answer the verdict comes from the setting and is obeyed like the host's: a pass
  // still goes on to the commit below.
  if (!answer.answered) {
    UsbLog("no decision from the host (" + answer.reason + "): " +
           (answer.verdict == Verdict::kPass ? "passed by setting: " : "blocked by setting: ") +
           destination + who);
  }
  if (answer.verdict == Verdict::kBlock) {
    // A block by setting has been logged above, so this line is kept for the host's own decisions.
    if (answer.answered) UsbLog("blocked: " + destination + who);
    node.dirty = false;
    // Flush returns this, and the program sees it as the error of its close.
    return -EACCES;
  }
  const int committed = CommitStaged(m_volume, path, node.fd, node.owner);
  if (committed != 0) {
    UsbLog("cannot commit " + destination + ": " + std::strerror(-committed));
    node.dirty = false;
    return committed;
  }
  if (answer.answered) UsbLog("passed: " + destination + who);
  node.dirty = false;
  return 0;
}

// ---- operations -------------------------------------------------------------------------------

int GuardedView::GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  std::memset(st, 0, sizeof(*st));
  Handle* handle = HandleOf(fi);
  // Through a handle, the node comes from the handle, not from the path, so a file unlinked while
  // open can still be queried.
  std::shared_ptr<StagedNode> node = handle != nullptr ? handle->node : FindStaged(PathText(path));
  if (node != nullptr) {
    std::lock_guard<std::mutex> lock(node->lock);
    if (::fstat(node->fd, st) != 0) return -errno;
    FillStaged(*node, st);
    return StatResult(0, st);
  }
  if (handle != nullptr) return StatResult(::fstat(handle->fd, st), st);
  const std::string text = PathText(path);
  // The root has no parent to look it up in, so the volume's own descriptor is queried.
  if (text == "/") return StatResult(::fstat(m_volume.Fd(), st), st);
  std::string name;
  Fd parent(m_volume.OpenParent(text, &name));
  if (!parent.ok()) return parent.get();
  // Answers as if the name did not exist, in line with ReadDir, which leaves it out.
  if (IsCommitTemp(name.c_str())) return -ENOENT;
  return StatResult(::fstatat(parent.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW), st);
}

// Lists the folder as it is on the volume, without the temporary names of running commits. The
// descriptor belongs to `dir` once fdopendir has succeeded, so closedir closes it, and it is
// closed by hand only when fdopendir fails.
int GuardedView::ReadDir(const char* path, void* buf, fuse_fill_dir_t filler) {
  const int fd = m_volume.Open(PathText(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = -errno;
    ::close(fd);
    return error;
  }
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsCommitTemp(entry->d_name)) continue;
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    st.st_ino = entry->d_ino;
    st.st_mode = mode_t(DTTOIF(entry->d_type));
    // An offset of 0 tells FUSE that the whole listing comes in one call. A result other than 0
    // means that the buffer takes no more.
    if (filler(buf, entry->d_name, &st, 0, fuse_fill_dir_flags(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int GuardedView::MkDir(const char* path, mode_t mode) {
  std::string name;
  Fd parent(m_volume.OpenParent(PathText(path), &name));
  if (!parent.ok()) return parent.get();
  // A folder with this prefix would vanish from the view as soon as it was made.
  if (IsCommitTemp(name.c_str())) return -EACCES;
  if (::mkdirat(parent.get(), name.c_str(), mode) != 0) return -errno;
  OwnByCaller(parent.get(), name);
  return 0;
}

// Takes the node out of the map before the volume's file is deleted, so a new open does not join a
// copy that is on its way out. Programs that still have the file open keep their handles and can
// go on reading and writing the staged copy.
int GuardedView::Unlink(const char* path) {
  const std::string text = PathText(path);
  std::shared_ptr<StagedNode> node;
  {
    std::lock_guard<std::mutex> lock(m_nodesLock);
    auto it = m_nodes.find(text);
    if (it != m_nodes.end()) {
      node = it->second;
      m_nodes.erase(it);
    }
  }
  // An atomic flag, set without the node's lock, so the unlink need not wait for a decision that
  // is being made under it.
  if (node != nullptr) node->removed = true;
  std::string name;
  Fd parent(m_volume.OpenParent(text, &name));
  if (!parent.ok()) return parent.get();
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) {
    // A file that was still being written had not reached the volume yet.
    if (errno == ENOENT && node != nullptr) return 0;
    return -errno;
  }
  return 0;
}

int GuardedView::RmDir(const char* path) {
  std::string name;
  Fd parent(m_volume.OpenParent(PathText(path), &name));
  if (!parent.ok()) return parent.get();
  // AT_REMOVEDIR makes unlinkat act as rmdir: it takes a folder, and only an empty one.
  return Errno(::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR));
}

int GuardedView::Symlink(const char* target, const char* path) {
  std::string name;
  Fd parent(m_volume.OpenParent(PathText(path), &name));
  if (!parent.ok()) return parent.get();
  if (IsCommitTemp(name.c_str())) return -EACCES;
  // The target is stored as the text it is; whether it exists is not checked.
  if (::symlinkat(target, parent.get(), name.c_str()) != 0) return -errno;
  OwnByCaller(parent.get(), name);
  return 0;
}

int GuardedView::ReadLink(const char* path, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  std::string name;
  Fd parent(m_volume.OpenParent(PathText(path), &name));
  if (!parent.ok()) return parent.get();
  // readlinkat writes no closing zero, so one byte is kept for it. With a size of 5 the link
  // "abcdef" gives "abcd".
  const ssize_t n = ::readlinkat(parent.get(), name.c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

// Renames on the volume and moves the staged nodes along. m_nodesLock is held across both, so no
// other thread can look up a path between the two, and a node's path stays equal to its key in the
// map.
int GuardedView::Rename(const char* from, const char* to, unsigned int flags) {
  const std::string source = PathText(from);
  const std::string target = PathText(to);
  std::string sourceName;
  std::string targetName;
  Fd sourceParent(m_volume.OpenParent(source, &sourceName));
  if (!sourceParent.ok()) return sourceParent.get();
  Fd targetParent(m_volume.OpenParent(target, &targetName));
  if (!targetParent.ok()) return targetParent.get();
  if (IsCommitTemp(targetName.c_str())) return -EACCES;

  std::lock_guard<std::mutex> lock(m_nodesLock);
  // Looked up before the rename, because it decides what a missing source means: a staged file the
  // volume does not have yet, or an error.
  const bool staged = m_nodes.count(source) != 0;
  if (::renameat2(sourceParent.get(), sourceName.c_str(), targetParent.get(), targetName.c_str(),
                  flags) != 0) {
    // A staged file not on the volume yet is renamed in the view alone.
    if (!(errno == ENOENT && staged && flags == 0)) return -errno;
  }
  // Files being written below the old name follow it; a staged file the rename replaced is gone.
  auto replaced = m_nodes.find(target);
  if (replaced != m_nodes.end()) {
    // Its writers may go on, but their content must not overwrite the file that has just taken the
    // name.
    replaced->second->removed = true;
    m_nodes.erase(replaced);
  }
  // The moved nodes are collected first and inserted after the loop, so the walk through the map
  // does not meet its own insertions.
  std::vector<std::pair<std::string, std::shared_ptr<StagedNode>>> moved;
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    const std::string& key = it->first;
    // The added slash keeps neighbours apart: when "/a" becomes "/b", "/a/x" becomes "/b/x" and
    // "/ab/x" stays.
    if (key == source || key.rfind(source + "/", 0) == 0) {
      moved.emplace_back(target + key.substr(source.size()), it->second);
      it = m_nodes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, node] : moved) {
    node->path = path;
    m_nodes[path] = node;
  }
  return 0;
}

int GuardedView::Link(const char* from, const char* to) {
  std::string sourceName;
  std::string targetName;
  Fd sourceParent(m_volume.OpenParent(PathText(from), &sourceName));
  if (!sourceParent.ok()) return sourceParent.get();
  Fd targetParent(m_volume.OpenParent(PathText(to), &targetName));
  if (!targetParent.ok()) return targetParent.get();
  if (IsCommitTemp(targetName.c_str())) return -EACCES;
  // Flags of 0 make a hard link to a symbolic link itself, not to its target.
  return Errno(
      ::linkat(sourceParent.get(), sourceName.c_str(), targetParent.get(), targetName.c_str(), 0));
}

// For a staged file the mode is only noted, and CommitStaged sets it on the volume with the
// content. Otherwise the volume's file is changed at once.
int GuardedView::ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  std::shared_ptr<StagedNode> node = handle != nullptr ? handle->node : FindStaged(PathText(path));
  if (node != nullptr) {
    std::lock_guard<std::mutex> lock(node->lock);
    node->owner.mode = mode & 07777;
    return 0;
  }
  // chmod follows no link: the descriptor is of the entry itself, never of a link's target.
  Fd entry(handle != nullptr ? ::dup(handle->fd) : m_volume.Open(PathText(path), O_PATH));
  // A failed open on the volume has left its negative errno in `entry`, while a failed dup leaves
  // just -1, with the reason in errno.
  if (!entry.ok()) return entry.get() < 0 && handle == nullptr ? entry.get() : -errno;
  return Errno(::fchmodat(AT_FDCWD, ProcFdPath(entry.get()).c_str(), mode, 0));
}

int GuardedView::ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  std::shared_ptr<StagedNode> node = handle != nullptr ? handle->node : FindStaged(PathText(path));
  if (node != nullptr) {
    std::lock_guard<std::mutex> lock(node->lock);
    // An id of -1 means "leave as it is", as with chown, so a change of group alone keeps the
    // user.
    if (uid != uid_t(-1)) node->owner.uid = uid;
    if (gid != gid_t(-1)) node->owner.gid = gid;
    return 0;
  }
  Fd entry(handle != nullptr ? ::dup(handle->fd) : m_volume.Open(PathText(path), O_PATH));
  if (!entry.ok()) return entry.get() < 0 && handle == nullptr ? entry.get() : -errno;
  // With AT_EMPTY_PATH the empty name stands for the descriptor itself, so no path is looked up
  // again.
  return Errno(::fchownat(entry.get(), "", uid, gid, AT_EMPTY_PATH));
}

// With a writable descriptor this only changes the staged copy, and the close decides. By name
// there is no close to wait for, so the call acts as a short-lived writer of its own.
int GuardedView::Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (size < 0) return -EINVAL;
  Handle* handle = HandleOf(fi);
  if (handle != nullptr && handle->node != nullptr) {
    std::lock_guard<std::mutex> lock(handle->node->lock);
    return Resize(*handle->node, uint64_t(size));
  }
  // A truncation by name is a change of its own: staged, decided and committed at once.
  int error = 0;
  // With a size of 0 the old content is not copied. Cutting 5000 bytes to 100 copies all 5000
  // first and then shortens the copy.
  std::shared_ptr<StagedNode> node = StageFor(PathText(path), false, size == 0, 0, &error);
  if (node == nullptr) return error;
  int result;
  bool last;
  {
    std::lock_guard<std::mutex> lock(node->lock);
    // Counted as a writer for the length of the call. If another program has the file open for
    // writing, the count does not reach 0, and the decision is left to that program's close.
    ++node->writers;
    result = Resize(*node, uint64_t(size));
    last = --node->writers == 0;
    if (last) {
      const int finished = Finish(*node);
      // The first error is the one reported; Finish runs even after a failed Resize, to log it.
      if (result == 0) result = finished;
    }
  }
  if (last) Forget(node);
  return result;
}

int GuardedView::UTimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  std::shared_ptr<StagedNode> node = handle != nullptr ? handle->node : FindStaged(PathText(path));
  if (node != nullptr) {
    // The committed file takes the staged copy's times.
    std::lock_guard<std::mutex> lock(node->lock);
    // CommitStaged reads the times from this same file, so they need no record of their own.
    return Errno(::futimens(node->fd, tv));
  }
  Fd entry(handle != nullptr ? ::dup(handle->fd) : m_volume.Open(PathText(path), O_PATH));
  if (!entry.ok()) return entry.get() < 0 && handle == nullptr ? entry.get() : -errno;
  return Errno(::utimensat(AT_FDCWD, ProcFdPath(entry.get()).c_str(), tv, 0));
}

int GuardedView::Open(const char* path, fuse_file_info* fi) {
  const std::string text = PathText(path);
  const int access = fi->flags & O_ACCMODE;
  // O_TRUNC changes the file even when it is opened for reading only, so it counts as writing.
  const bool writes = access != O_RDONLY || (fi->flags & O_TRUNC) != 0;
  auto handle = std::make_unique<Handle>();
  handle->writes = writes;
  handle->append = (fi->flags & O_APPEND) != 0;
  if (writes) {
    int error = 0;
    handle->node = StageFor(text, false, (fi->flags & O_TRUNC) != 0, 0, &error);
    if (handle->node == nullptr) return error;
    // Waits here while another thread still copies the old content into the node.
    std::lock_guard<std::mutex> lock(handle->node->lock);
    if ((fi->flags & O_TRUNC) != 0) {
      const int result = Resize(*handle->node, 0);
      if (result != 0) return result;
    }
    ++handle->node->writers;
  } else {
    // A reader of a file being written gets the staged copy and so sees the new bytes, decided on
    // or not. It does not count as a writer and has no say in when the decision falls.
    handle->node = FindStaged(text);
    if (handle->node == nullptr) {
      handle->fd = m_volume.Open(text, O_RDONLY | O_NOFOLLOW);
      if (handle->fd < 0) return handle->fd;
    }
  }
  // From here FUSE holds the only pointer to the handle; Release takes it back and deletes it.
  fi->fh = reinterpret_cast<uint64_t>(handle.release());
  return 0;
}

// Create can also meet a file that exists on the volume. It is then staged as an overwrite that
// keeps its owner and mode, and `mode` applies to new files alone. Nothing appears on the volume
// yet: the empty file too waits for the decision at close.
int GuardedView::Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const std::string text = PathText(path);
  if (IsCommitTemp(LastComponent(text).c_str())) return -EACCES;
  std::string name;
  Fd parent(m_volume.OpenParent(text, &name));
  if (!parent.ok()) return parent.get();
  struct stat st;
  const bool exists = ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // The volume is not touched until the commit, so the exclusive create has to be checked here.
  if (exists && (fi->flags & O_EXCL) != 0) return -EEXIST;
  auto handle = std::make_unique<Handle>();
  handle->writes = true;
  handle->append = (fi->flags & O_APPEND) != 0;
  int error = 0;
  handle->node = StageFor(text, !exists, (fi->flags & O_TRUNC) != 0, mode, &error);
  if (handle->node == nullptr) return error;
  {
    std::lock_guard<std::mutex> lock(handle->node->lock);
    if (exists && (fi->flags & O_TRUNC) != 0) {
      const int result = Resize(*handle->node, 0);
      // On this way out the unique_ptr deletes the handle, which is not yet counted as a writer.
      if (result != 0) return result;
    }
    ++handle->node->writers;
  }
  fi->fh = reinterpret_cast<uint64_t>(handle.release());
  return 0;
}

int GuardedView::Read(char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  ssize_t n;
  if (handle->node != nullptr) {
    // pread takes its own offset, so readers of the one shared descriptor do not move each other's
    // position.
    n = ::pread(handle->node->fd, buf, size, offset);
  } else {
    n = ::pread(handle->fd, buf, size, offset);
  }
  return n < 0 ? -errno : int(n);
}

// Puts one write request into the staged copy. The node's lock is held throughout, so writes to
// one file follow one another, and a write that comes during a decision waits until it is over.
int GuardedView::WriteBuf(fuse_bufvec* data, off_t offset, fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  if (handle == nullptr || handle->node == nullptr || !handle->writes) return -EBADF;
  StagedNode& node = *handle->node;
  const size_t size = fuse_buf_size(data);
  std::lock_guard<std::mutex> lock(node.lock);
  if (node.failure != 0) return -node.failure;
  if (handle->append) {
    struct stat st;
    if (::fstat(node.fd, &st) != 0) return -errno;
    // The end is looked up under the lock, so two appending programs do not write over each other.
    offset = st.st_size;
  }
  // The quota follows the end of the file, not the bytes written: with 4096 counted, writing 4096
  // bytes at offset 8192 reserves 8192, gap included.
  const uint64_t end = uint64_t(offset) + size;
  if (end > node.counted) {
    if (!m_staging.Reserve(end - node.counted)) {
      node.failure = ENOSPC;
      UsbLog("staging area full: " + m_mountPoint + PathOf(node) + " will not reach the volume");
      return -ENOSPC;
    }
    node.counted = end;
  }
  // Straight into the staged file: from the kernel's pipe by splice when it offers one.
  fuse_bufvec staged = FUSE_BUFVEC_INIT(size);
  staged.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  staged.buf[0].fd = node.fd;
  staged.buf[0].pos = offset;
  size_t done = 0;
  while (done < size) {
    // The call moves the positions in both buffers forward, so a partial copy goes on where it
    // stopped.
    const ssize_t n = fuse_buf_copy(&staged, data, fuse_buf_copy_flags(0));
    if (n <= 0) {
      // A write the staging disk could not take leaves a copy that must never be committed.
      node.failure = n < 0 ? int(-n) : EIO;
      UsbLog("cannot stage " + m_mountPoint + PathOf(node) + ": " + std::strerror(node.failure));
      return -node.failure;
    }
    done += size_t(n);
  }
  node.dirty = true;
  // Reports the whole size, because a write that falls short has left through the error above.
  return int(size);
}

// The figures are those of the volume, not of the staging area, so a program checking for free
// space sees the final destination.
int GuardedView::StatFs(struct statvfs* st) { return Errno(::fstatvfs(m_volume.Fd(), st)); }

// FUSE calls this for each close of a descriptor, duplicates included, and passes its result to
// the program. That makes it the place where a refused file can still be reported.
int GuardedView::Flush(fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  if (handle == nullptr || handle->node == nullptr || !handle->writes) return 0;
  std::lock_guard<std::mutex> lock(handle->node->lock);
  // The last writer's close decides, so that close reports a block; a descriptor shared with
  // another writer leaves the decision to the last one.
  if (handle->node->writers != 1) return 0;
  // Without a change there is nothing to ask. A failed node goes on to Finish even when it is not
  // dirty, so that the close returns the error.
  if (!handle->node->dirty && handle->node->failure == 0) return 0;
  return Finish(*handle->node);
}

// Called once, when the last duplicate of a descriptor is closed, and takes back the handle that
// Open or Create gave away. Its result does not reach the program.
int GuardedView::Release(fuse_file_info* fi) {
  std::unique_ptr<Handle> handle(HandleOf(fi));
  if (handle == nullptr || handle->node == nullptr) return 0;
  std::shared_ptr<StagedNode> node = handle->node;
  // Readers were not counted in `writers`, so they must not lower it.
  if (!handle->writes) return 0;
  bool last;
  {
    std::lock_guard<std::mutex> lock(node->lock);
    last = --node->writers == 0;
    // Bytes written after the last flush (a duplicated descriptor) are decided here; the writer
    // no longer hears of it, but nothing unchecked reaches the volume.
    if (last && node->dirty && node->failure == 0) (void)Finish(*node);
  }
  // With the node out of the map, the next open for writing starts from what the volume holds.
  if (last) Forget(node);
  return 0;
}

// Syncs the staged copy for a staged file, which neither asks the host nor commits; the volume
// gets the content at close.
int GuardedView::FSync(int datasync, fuse_file_info* fi) {
  Handle* handle = HandleOf(fi);
  if (handle == nullptr) return -EBADF;
  const int fd = handle->node != nullptr ? handle->node->fd : handle->fd;
  return Errno(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

// ---- the table --------------------------------------------------------------------------------

namespace {

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  // O_TRUNC must come with open: a separate truncation would be a change of its own.
  conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // With a write-back cache the kernel would hold written data back and work out the append
  // position itself, which WriteBuf does under the node's lock.
  conn->want &= ~unsigned(FUSE_CAP_WRITEBACK_CACHE);
  // Written bytes may come in a pipe and go on to the staged file by splice, never copied here.
  if ((conn->capable & FUSE_CAP_SPLICE_READ) != 0) conn->want |= FUSE_CAP_SPLICE_READ;
  if ((conn->capable & FUSE_CAP_SPLICE_MOVE) != 0) conn->want |= FUSE_CAP_SPLICE_MOVE;
  // Allows requests as large as kViewBlockSize, so a program's 1 MiB write need not be split.
  if (conn->max_write < (1u << 20)) conn->max_write = 1u << 20;
  // Uses the inode numbers GetAttr and ReadDir fill in instead of numbers made up by the library.
  cfg->use_ino = 1;
  // Without this the library would rename an open file to a hidden name on unlink; here Unlink and
  // the node keep it usable for those who have it open.
  cfg->hard_remove = 1;
  // What the view shows changes when a file is committed: no cached names or attributes.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // FUSE makes this the private data of later operations, so the view's pointer must be handed on
  // for View() to find it.
  return fuse_get_context()->private_data;
}

// The table of C function pointers FUSE calls; each lambda captures nothing, so it converts to
// one, and finds its object through View(). Entries left zero by the memset count as not provided.
// Writes come in through write_buf alone, which lets the data arrive in a pipe.
const fuse_operations kOperations = [] {
  fuse_operations ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = &Init;
  ops.getattr = [](const char* p, struct stat* st, fuse_file_info* fi) {
    return View().GetAttr(p, st, fi);
  };
  ops.readdir = [](const char* p, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                   fuse_readdir_flags) { return View().ReadDir(p, buf, filler); };
  ops.mkdir = [](const char* p, mode_t m) { return View().MkDir(p, m); };
  ops.unlink = [](const char* p) { return View().Unlink(p); };
  ops.rmdir = [](const char* p) { return View().RmDir(p); };
  ops.symlink = [](const char* t, const char* p) { return View().Symlink(t, p); };
  ops.readlink = [](const char* p, char* b, size_t s) { return View().ReadLink(p, b, s); };
  ops.rename = [](const char* f, const char* t, unsigned int fl) {
    return View().Rename(f, t, fl);
  };
  ops.link = [](const char* f, const char* t) { return View().Link(f, t); };
  ops.chmod = [](const char* p, mode_t m, fuse_file_info* fi) { return View().ChMod(p, m, fi); };
  ops.chown = [](const char* p, uid_t u, gid_t g, fuse_file_info* fi) {
    return View().ChOwn(p, u, g, fi);
  };
  ops.truncate = [](const char* p, off_t s, fuse_file_info* fi) {
    return View().Truncate(p, s, fi);
  };
  ops.utimens = [](const char* p, const struct timespec tv[2], fuse_file_info* fi) {
    return View().UTimens(p, tv, fi);
  };
  ops.open = [](const char* p, fuse_file_info* fi) { return View().Open(p, fi); };
  ops.create = [](const char* p, mode_t m, fuse_file_info* fi) { return View().Create(p, m, fi); };
  ops.read = [](const char*, char* b, size_t s, off_t o, fuse_file_info* fi) {
    return View().Read(b, s, o, fi);
  };
  ops.write_buf = [](const char*, fuse_bufvec* data, off_t o, fuse_file_info* fi) {
    return View().WriteBuf(data, o, fi);
  };
  ops.statfs = [](const char*, struct statvfs* st) { return View().StatFs(st); };
  ops.flush = [](const char*, fuse_file_info* fi) { return View().Flush(fi); };
  ops.release = [](const char*, fuse_file_info* fi) { return View().Release(fi); };
  ops.fsync = [](const char*, int d, fuse_file_info* fi) { return View().FSync(d, fi); };
  return ops;
}();

}  // namespace

const fuse_operations& GuardedView::Operations() { return kOperations; }

}  // namespace cg::usb

/*
 * Copies a staged file onto a volume under a temporary name and then gives it its final one.
 * CommitStaged opens the destination's folder once and does the create, rename and clean-up
 * relative to that descriptor, so the steps stay in one folder. Each step runs only while `result`
 * is still 0, and the end removes the temporary file if one failed.
 */
#include "guards/usb/Committer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace cg::usb {
namespace {

constexpr size_t kChunk = 1 << 20;

std::string TempName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[17];
  // Sixteen hex digits and the closing zero fill the 17 bytes exactly.
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(random()));
  return std::string(kCommitTempPrefix) + text;
}

// Copies the whole of `from` to `to`; 0 or -errno.
int CopyAll(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return -errno;
  loff_t in = 0;
  loff_t out = 0;
  // copy_file_range lets the kernel move the bytes; volumes that cannot take it get read/write.
  while (in < st.st_size) {
    // The call advances `in` and `out` itself and leaves both files' own positions alone, so a
    // partial copy simply goes round again.
    const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(st.st_size - in), 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // These four errors mean that this way of copying is not possible here; others, such as
    // ENOSPC, are real failures. The fallback goes on from the offsets reached so far.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -errno;
    std::vector<char> buffer(kChunk);
    for (;;) {
      const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -errno;
      if (got == 0) return 0;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(to, buffer.data() + done, size_t(got - done), out);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return -errno;
        done += put;
        out += put;
      }
      in += got;
    }
  }
  return 0;
}

}  // namespace

int CommitStaged(const VolumeRoot& volume, const std::string& path, int stagedFd,
                 const CommitOwner& owner) {
  std::string name;
  Fd parent(volume.OpenParent(path, &name));
  if (!parent.ok()) return parent.get();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = TempName();
    fd = ::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    // A name already taken is worth another try, up to eight in all; another error would only come
    // again.
    if (fd < 0 && errno != EEXIST) return -errno;
  }
  if (fd < 0) return -EEXIST;
  Fd out(fd);
  int result = CopyAll(stagedFd, out.get());
  if (result == 0) {
    // The owner and mode the file should have; volumes without owners (FAT) refuse or ignore them.
    if (::fchown(out.get(), owner.uid, owner.gid) != 0 && errno != EPERM && errno != ENOTSUP) {
      result = -errno;
    }
  }
  // Set after the owner, because a change of owner can clear the set-user-ID and set-group-ID
  // bits.
  if (result == 0 && ::fchmod(out.get(), owner.mode & 07777) != 0 && errno != EPERM) {
    result = -errno;
  }
  if (result == 0) {
    struct stat st;
    if (::fstat(stagedFd, &st) == 0) {
      // Set after the copying, which itself changes the modification time.
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      (void)::futimens(out.get(), times);
    }
    // Synced before the rename, so that the final name does not come to stand for bytes the volume
    // has not stored yet.
    if (::fsync(out.get()) != 0) result = -errno;
  }
  if (result == 0 && ::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0) {
    result = -errno;
  }
  if (result != 0) ::unlinkat(parent.get(), temp.c_str(), 0);
  return result;
}

}  // namespace cg::usb

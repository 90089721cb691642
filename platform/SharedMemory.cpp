/*
 * Creates, opens, sizes and maps named POSIX shared memory. A section name is first turned into an
 * object name, and a section that already exists must pass AdoptExisting, which checks type, mode
 * and owner before the caller gets its descriptor. From there the handle goes to growing and
 * mapping, and at the end to CloseSharedMemory. Closing does not remove the name; that takes
 * RemoveSharedMemory.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Config.h"

#include "platform/LastError.h"

namespace cg::platform {
namespace {

// NAME_MAX of the shared-memory folder, less the leading '/'.
constexpr size_t kMaxNameBytes = 254;

// How long an opener waits for a section that another process has just created but not yet
// sized: creation is shm_open followed at once by ftruncate, so this is plenty even on a busy
// machine, and only a section of size 0 ever waits.
constexpr auto kSizeWait = std::chrono::milliseconds(50);
constexpr auto kSizeWaitStep = std::chrono::milliseconds(1);

// The error number is an argument because cleanup calls such as close can overwrite errno; callers
// with cleanup to do save it first.
ShmResult Fail(int error, ShmResult result = ShmResult::kFailed) {
  SetLastError(static_cast<uint32_t>(error));
  return result;
}

int OpenFlags(ShmAccess access) {
  return (access == ShmAccess::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
}

// Write permission for group or others refuses the section whoever owns it, since they could
// change its content. The owner is compared with the effective uid, which is also the owner of
// sections this process creates.
bool Trusted(const struct stat& st, std::optional<uint32_t> ownerUid) {
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  const uid_t me = geteuid();
  return st.st_uid == me || st.st_uid == 0 || (ownerUid && st.st_uid == *ownerUid);
}

// Checks an opened, existing section; on success stores the descriptor in *handle.
ShmResult AdoptExisting(int fd, std::optional<uint32_t> ownerUid, bool waitForSize,
                        ShmHandle* handle) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return Fail(error);
  }
  // The facts come from the open descriptor and not from the name, so the section checked is the
  // one that is used.
  if (!S_ISREG(st.st_mode) || !Trusted(st, ownerUid)) {
    close(fd);
    return Fail(EACCES, ShmResult::kUntrusted);
  }
  // steady_clock keeps a change of the wall clock from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + kSizeWait;
  while (waitForSize && st.st_size == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kSizeWaitStep);
    if (fstat(fd, &st) != 0) break;
  }
  // A section still empty after the wait is handed over too; mapping it then answers kTooShort.
  handle->fd = fd;
  handle->created = false;
  return ShmResult::kOk;
}

}  // namespace

std::string SharedMemoryObjectName(std::string_view sectionName) {
  const std::string& prefix = Config().shmPrefix;
  if (sectionName.empty() || prefix.size() + sectionName.size() > kMaxNameBytes) return {};
  std::string name = "/" + prefix;
  for (char c : sectionName) {
    // shm_open takes a C string, so a NUL would cut the name short and name another section.
    if (c == '\0') return {};
    name.push_back(c == '\\' || c == '/' ? '_' : c);
  }
  return name;
}

ShmResult OpenSharedMemory(std::string_view sectionName, ShmAccess access, ShmHandle* handle,
                           std::optional<uint32_t> ownerUid) {
  *handle = ShmHandle{};
  const std::string name = SharedMemoryObjectName(sectionName);
  if (name.empty()) return Fail(EINVAL);
  int fd = shm_open(name.c_str(), OpenFlags(access), 0);
  if (fd < 0) {
    int error = errno;
    return Fail(error, error == ENOENT ? ShmResult::kNotFound : ShmResult::kFailed);
  }
  return AdoptExisting(fd, ownerUid, /*waitForSize=*/false, handle);
}

ShmResult CreateOrOpenSharedMemory(std::string_view sectionName, uint64_t size, ShmAccess access,
                                   ShmHandle* handle, std::optional<uint32_t> ownerUid) {
  *handle = ShmHandle{};
  const std::string name = SharedMemoryObjectName(sectionName);
  // off_t is signed, so a larger size would turn negative in ftruncate.
  if (name.empty() || size == 0 || size > uint64_t(INT64_MAX)) return Fail(EINVAL);
  // Creating exclusively tells a new section from an existing one, whose size and owner are not
  // ours to change.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // The creator's descriptor is read-write whatever access says, because ftruncate needs a
  // writable one.
  if (fd >= 0) {
    // The mode is 0600 whatever the umask; a root creator hands the section to its account.
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
              (!ownerUid || *ownerUid == geteuid() || fchown(fd, *ownerUid, -1) == 0) &&
              ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok) {
      // The half-made section is unlinked so that the next caller can create it afresh instead of
      // finding one without its size.
      int error = errno;
      close(fd);
      shm_unlink(name.c_str());
      return Fail(error);
    }
    handle->fd = fd;
    handle->created = true;
    return ShmResult::kOk;
  }
  if (errno != EEXIST) return Fail(errno);
  // Without O_CREAT, a section removed since the first call fails here with ENOENT and kFailed.
  fd = shm_open(name.c_str(), OpenFlags(access), 0);
  if (fd < 0) return Fail(errno);
  return AdoptExisting(fd, ownerUid, /*waitForSize=*/true, handle);
}

uint64_t SharedMemorySize(const ShmHandle& handle) {
  struct stat st {};
  if (handle.fd < 0 || fstat(handle.fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

ShmResult GrowSharedMemory(const ShmHandle& handle, uint64_t size) {
  if (handle.fd < 0 || size > uint64_t(INT64_MAX)) return Fail(EINVAL);
  struct stat st {};
  if (fstat(handle.fd, &st) != 0) return Fail(errno);
  // ftruncate can also shrink, which would cut off pages that views still use, so a size already
  // reached returns early.
  if (static_cast<uint64_t>(st.st_size) >= size) return ShmResult::kOk;
  if (ftruncate(handle.fd, static_cast<off_t>(size)) != 0) return Fail(errno);
  return ShmResult::kOk;
}

ShmResult MapSharedMemory(const ShmHandle& handle, uint64_t offset, size_t size, ShmAccess access,
                          void** view) {
  *view = nullptr;
  if (handle.fd < 0 || size == 0) return Fail(EINVAL);
  const long page = sysconf(_SC_PAGESIZE);
  // mmap accepts only offsets that are multiples of the page size: with 4096-byte pages 8192
  // passes and 100 does not.
  if (page <= 0 || offset % static_cast<uint64_t>(page) != 0) return Fail(EINVAL);
  struct stat st {};
  if (fstat(handle.fd, &st) != 0) return Fail(errno);
  const uint64_t have = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  // Subtracting avoids the overflow that offset + size could have. With 8192 bytes, offset 4096
  // and size 5000, only 4096 are left, so the answer is kTooShort. Touching a mapped page past the
  // end would raise SIGBUS.
  if (offset > have || have - offset < size) return Fail(EINVAL, ShmResult::kTooShort);
  const int protection = access == ShmAccess::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* mapped = mmap(nullptr, size, protection, MAP_SHARED, handle.fd, static_cast<off_t>(offset));
  if (mapped == MAP_FAILED) return Fail(errno);
  *view = mapped;
  return ShmResult::kOk;
}

void UnmapSharedMemory(void* view, size_t size) {
  if (view != nullptr) munmap(view, size);
}

void CloseSharedMemory(ShmHandle* handle) {
  if (handle->fd >= 0) close(handle->fd);
  *handle = ShmHandle{};
}

bool RemoveSharedMemory(std::string_view sectionName) {
  const std::string name = SharedMemoryObjectName(sectionName);
  if (name.empty()) {
    SetLastError(EINVAL);
    return false;
  }
  if (shm_unlink(name.c_str()) == 0 || errno == ENOENT) return true;
  SetLastError(static_cast<uint32_t>(errno));
  return false;
}

}  // namespace cg::platform

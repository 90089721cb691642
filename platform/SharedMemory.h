// Named shared-memory sections (what Windows calls named file mappings) on POSIX shared memory.
//
// Names: a Windows section name becomes a POSIX object name by putting "/" in front and turning
// every '\' and '/' inside it into '_'; braces and everything else are kept. So
// "Global\3BA63543-49D0-43D6-BFAA-F6E766CC3CBE" is "/Global_3BA63543-49D0-43D6-BFAA-F6E766CC3CBE"
// and "{D0BAC0DD-0456-4C88-93F2-892A002FD018}" is "/{D0BAC0DD-0456-4C88-93F2-892A002FD018}" (on
// Linux the file of that name under /dev/shm).
//
// Access: a section created here has mode 0600, so only its owner (and root) can open it; another
// account can neither read nor write it. Because the namespace is shared by all accounts, a section
// that already exists is trusted only when its owner is the calling account or root (or the account
// a root publisher names, see CreateOrOpenSharedMemory) and neither group nor others may write to
// it; anything else is refused as kUntrusted, so another account cannot plant a section with
// switches of its choosing.
//
// Sizes: a section is never read past its end. Mapping checks the section's current size against
// the requested range and refuses a short section with kTooShort.
//
// Unlike a Windows section, a POSIX object outlives its last handle; RemoveSharedMemory deletes it.
//
// Every function sets the calling thread's last error (LastError.h) to the errno it saw on failure
// (EINVAL for a name that cannot be mapped or a short section, EACCES for an untrusted one).
// Thread-safe: handles are plain values owned by the caller.
#ifndef CG_PLATFORM_SHAREDMEMORY_H_
#define CG_PLATFORM_SHAREDMEMORY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cg::platform {

enum class ShmAccess { kRead, kReadWrite };

enum class ShmResult {
  kOk,
  kNotFound,   // no section of that name
  kUntrusted,  // owned by another account, or writable by group or others
  kTooShort,   // the section is shorter than the requested range
  kFailed,     // any other failure (bad name, no permission, out of memory, ...)
};

// An open section. `fd` is -1 when nothing is held.
struct ShmHandle {
  int fd = -1;
  bool created = false;  // this handle created the section
};

// The POSIX object name of a Windows section name, as described above, after the configured
// "shm_prefix"; "" for an empty name, one holding a NUL, or one longer than 254 bytes with the
// prefix.
std::string SharedMemoryObjectName(std::string_view sectionName);

// Opens an existing section. On kOk *handle holds it; otherwise *handle is left closed.
// `ownerUid`, when given, is an account whose sections are trusted as well (a root publisher
// reading what it wrote for the host's account, as CreateOrOpenSharedMemory does).
ShmResult OpenSharedMemory(std::string_view sectionName, ShmAccess access, ShmHandle* handle,
                           std::optional<uint32_t> ownerUid = {});

// Opens the section, or creates it with mode 0600 and `size` zero bytes when it does not exist.
// `ownerUid`, when given, is the account the section belongs to (a root publisher writing for the
// host's account): a section created here is handed to it, and an existing one it owns is trusted.
// A section
// found being created by another process (still of size 0) is waited for a few milliseconds.
// REQUIRES: size > 0.
ShmResult CreateOrOpenSharedMemory(std::string_view sectionName, uint64_t size, ShmAccess access,
                                   ShmHandle* handle, std::optional<uint32_t> ownerUid = {});

// The section's current size in bytes; 0 when it cannot be read.
uint64_t SharedMemorySize(const ShmHandle& handle);

// Grows a section opened for writing to at least `size` bytes (new bytes read as zero); a larger
// section keeps its size.
ShmResult GrowSharedMemory(const ShmHandle& handle, uint64_t size);

// Maps `size` bytes from `offset`. On kOk *view points at them (read-only memory for kRead) until
// UnmapSharedMemory; otherwise *view is null. A section shorter than offset + size answers
// kTooShort.
// REQUIRES: size > 0; kReadWrite only on a handle opened with kReadWrite.
ShmResult MapSharedMemory(const ShmHandle& handle, uint64_t offset, size_t size, ShmAccess access,
                          void** view);

// Unmaps a view returned by MapSharedMemory with the same size; null is ignored.
void UnmapSharedMemory(void* view, size_t size);

// Closes the handle (mapped views stay valid until unmapped); a closed handle is ignored.
void CloseSharedMemory(ShmHandle* handle);

// Deletes the named section; processes that hold it keep their handles and views. Answers true
// when it was deleted or did not exist.
bool RemoveSharedMemory(std::string_view sectionName);

}  // namespace cg::platform

#endif  // CG_PLATFORM_SHAREDMEMORY_H_

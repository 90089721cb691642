// SharedMemoryView: one opened shared-memory section of the agent (the switch and settings blocks)
// and at most one mapped view of it. Readers keep one on the stack for the length of one read, so
// a setting the agent changes takes effect at the next command.
//
// The view refuses, with a log line, a section that is shorter than the range asked for or that
// another account could have written (platform/SharedMemory.h says which sections are trusted); a
// section that does not exist is answered without a line, since the reader decides what that
// means. After a failure the calling thread's last error holds the system error code.
//
// One object belongs to one thread; separate objects may be used on many threads at once.
#ifndef CG_SECTIONS_SHAREDMEMORYVIEW_H_
#define CG_SECTIONS_SHAREDMEMORYVIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SharedMemory.h"

namespace cg {

using platform::ShmAccess;

class SharedMemoryView {
 public:
  SharedMemoryView() = default;
  ~SharedMemoryView() { Close(); }
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;

  // When a section is already held, answers true at once. Otherwise opens the named section, or
  // creates it (mode 0600, `size` zero bytes) when it does not exist; `access` is how this view
  // uses it. Answers whether a section is held.
  bool CreateOrOpen(std::string_view name, uint64_t size, ShmAccess access);

  // Closes any held section, then opens the existing named section (never creates it). `size` is
  // the layout size that Map will check. Answers whether a section is held; false without a log
  // line when there is no section of that name.
  bool Open(std::string_view name, uint64_t size, ShmAccess access);

  // Maps `size` bytes from `offset` once; later calls answer the same view. Answers null when no
  // section is held, the section is shorter than offset + size (logged), or mapping fails.
  // The memory is read-only unless both the section and the map were asked for kReadWrite.
  void* Map(uint64_t offset, size_t size, ShmAccess access);

  // Unmaps the view and closes the section; also done on destruction.
  void Close();

  bool Held() const { return m_handle.fd >= 0; }
  // True when CreateOrOpen created the section.
  bool Created() const { return m_handle.created; }
  // The layout size given to CreateOrOpen or Open.
  uint64_t Size() const { return m_size; }

 private:
  bool Adopt(platform::ShmResult result, std::string_view name, uint64_t size);

  platform::ShmHandle m_handle;
  std::string m_name;
  uint64_t m_size = 0;
  void* m_pView = nullptr;
  size_t m_viewSize = 0;
};

}  // namespace cg

#endif  // CG_SECTIONS_SHAREDMEMORYVIEW_H_

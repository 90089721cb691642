/*
 * Holds one shared-memory handle and one mapping on top of the platform calls. Both ways of
 * opening end in Adopt, which records name and size on success and logs a refused section. Map
 * then works on the held handle, and Close returns the object to its empty state, ready for
 * another Open.
 */
#include "sections/SharedMemoryView.h"

#include <cerrno>

#include "platform/LastError.h"
#include "support/Log.h"

namespace cg {

bool SharedMemoryView::Adopt(platform::ShmResult result, std::string_view name, uint64_t size) {
  if (result == platform::ShmResult::kOk) {
    m_name = std::string(name);
    m_size = size;
    return true;
  }
  if (result == platform::ShmResult::kUntrusted) {
    LogLine(kLogFailure, "[dlp][channelguard][base] shared memory " + std::string(name) +
                             " may be written by another account, not used.");
  }
  return false;
}

bool SharedMemoryView::CreateOrOpen(std::string_view name, uint64_t size, ShmAccess access) {
  // The arguments are not compared with the held section; to move to another one, call Close
  // first.
  if (Held()) return true;
  return Adopt(platform::CreateOrOpenSharedMemory(name, size, access, &m_handle), name, size);
}

bool SharedMemoryView::Open(std::string_view name, uint64_t size, ShmAccess access) {
  // Without this, Map would go on answering the earlier section's view.
  Close();
  return Adopt(platform::OpenSharedMemory(name, access, &m_handle), name, size);
}

void* SharedMemoryView::Map(uint64_t offset, size_t size, ShmAccess access) {
  if (m_pView != nullptr) return m_pView;
  if (!Held()) {
    platform::SetLastError(EBADF);
    return nullptr;
  }
  void* view = nullptr;
  platform::ShmResult result = platform::MapSharedMemory(m_handle, offset, size, access, &view);
  if (result == platform::ShmResult::kTooShort) {
    LogLine(kLogFailure, "[dlp][channelguard][base] shared memory " + m_name + " holds " +
                             std::to_string(platform::SharedMemorySize(m_handle)) +
                             " bytes, fewer than the " + std::to_string(offset + size) +
                             " it must hold, not used.");
    // Set after the log line, so that nothing done while logging can replace the code the caller
    // reads.
    platform::SetLastError(EINVAL);
  }
  if (result != platform::ShmResult::kOk) return nullptr;
  m_pView = view;
  m_viewSize = size;
  return m_pView;
}

void SharedMemoryView::Close() {
  // Open and the destructor also come here with nothing mapped; the call then gets a null view and
  // size 0.
  platform::UnmapSharedMemory(m_pView, m_viewSize);
  m_pView = nullptr;
  m_viewSize = 0;
  platform::CloseSharedMemory(&m_handle);
  m_name.clear();
  m_size = 0;
}

}  // namespace cg

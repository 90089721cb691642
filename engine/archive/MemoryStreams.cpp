/*
 * Lets the 7-Zip layer read an archive out of memory and write an extracted member back into
 * memory. The input side keeps one position, which Read advances and Seek sets, so successive
 * reads continue where the last one ended. The output side appends to the caller's string, which
 * must outlive the stream.
 */
#include "engine/archive/MemoryStreams.h"

#include <algorithm>
#include <cstring>

#include "Common/Vn7ZipApi.h"

// The SDK's stream interfaces of the 7-Zip layer: their destructors are the key functions.
C7ZipInStream::~C7ZipInStream() = default;
C7ZipOutStream::~C7ZipOutStream() = default;

namespace vndlp::sevenzip {

// m_bytes views m_strOwned, so the owned string must stay declared first: members are built in
// declaration order.
MemoryInStream::MemoryInStream(std::string bytes, std::u16string extension)
    : m_strOwned(std::move(bytes)), m_bytes(m_strOwned), m_strExtension(std::move(extension)) {}

// The unnamed bool only sets this overload apart from the owning one; m_strOwned stays empty here.
MemoryInStream::MemoryInStream(std::string_view view, std::u16string extension, bool)
    : m_bytes(view), m_strExtension(std::move(extension)) {}

std::unique_ptr<MemoryInStream> MemoryInStream::View(std::string_view bytes,
                                                     std::u16string extension) {
  return std::unique_ptr<MemoryInStream>(new MemoryInStream(bytes, std::move(extension), true));
}

int MemoryInStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  // A position past the end, which Seek allows, counts as nothing left: the read succeeds with a
  // count of 0.
  const uint64_t left = m_uPosition < m_bytes.size() ? m_bytes.size() - m_uPosition : 0;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, left));
  if (count > 0) std::memcpy(data, m_bytes.data() + m_uPosition, count);
  m_uPosition += count;
  if (processedSize != nullptr) *processedSize = count;
  return 0;
}

int MemoryInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  const int64_t base = origin == vn7z::kSeekSet   ? 0
                       : origin == vn7z::kSeekCur ? static_cast<int64_t>(m_uPosition)
                       : origin == vn7z::kSeekEnd ? static_cast<int64_t>(m_bytes.size())
                                                  : -1;
  if (base < 0 || base + offset < 0) return -1;
  m_uPosition = static_cast<uint64_t>(base + offset);
  if (newPosition != nullptr) *newPosition = m_uPosition;
  return 0;
}

int MemoryInStream::GetSize(uint64_t* size) {
  *size = m_bytes.size();
  return 0;
}

int MemoryOutStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  if (m_pBytes->size() + size > m_uCap) {
    // With a cap of 10 and 8 bytes held, a write of 5 keeps 2 and fails, while *processedSize
    // stays 0.
    const uint64_t room = m_uCap > m_pBytes->size() ? m_uCap - m_pBytes->size() : 0;
    m_pBytes->append(static_cast<const char*>(data), static_cast<size_t>(room));
    m_bOverCap = true;
    return -1;
  }
  m_pBytes->append(static_cast<const char*>(data), size);
  if (processedSize != nullptr) *processedSize = size;
  return 0;
}

}  // namespace vndlp::sevenzip

// Archive streams over memory: an inner archive or scanned content read from bytes, and a member
// extracted into bytes within a cap.
#ifndef VNDLP_ENGINE_ARCHIVE_MEMORYSTREAMS_H_
#define VNDLP_ENGINE_ARCHIVE_MEMORYSTREAMS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Common/VnStream.h"

namespace vndlp::sevenzip {

// A C7ZipInStream over bytes: its own copy, or a view of bytes the caller keeps alive.
class MemoryInStream final : public C7ZipInStream {
 public:
  MemoryInStream(std::string bytes, std::u16string extension);
  static std::unique_ptr<MemoryInStream> View(std::string_view bytes, std::u16string extension);
  MemoryInStream(const MemoryInStream&) = delete;  // a copy would view the original's bytes
  MemoryInStream& operator=(const MemoryInStream&) = delete;

  std::u16string GetExt() const override { return m_strExtension; }
  int Read(void* data, uint32_t size, uint32_t* processedSize) override;
  int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
  int GetSize(uint64_t* size) override;

 private:
  MemoryInStream(std::string_view view, std::u16string extension, bool);

  std::string m_strOwned;
  std::string_view m_bytes;
  std::u16string m_strExtension;
  uint64_t m_uPosition = 0;
};

// Collects a member in memory up to `cap` bytes. A write that would grow past the cap keeps the
// bytes that still fit, marks the stream over its cap and fails, which stops the extraction.
class MemoryOutStream final : public C7ZipOutStream {
 public:
  explicit MemoryOutStream(uint64_t cap, std::string* bytes) : m_uCap(cap), m_pBytes(bytes) {}
  int Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  int Seek(int64_t, uint32_t, uint64_t*) override { return -1; }  // written in one pass
  int SetSize(uint64_t) override { return 0; }
  bool OverCap() const { return m_bOverCap; }

 private:
  uint64_t m_uCap;
  std::string* m_pBytes;
  bool m_bOverCap = false;
};

}  // namespace vndlp::sevenzip

#endif  // VNDLP_ENGINE_ARCHIVE_MEMORYSTREAMS_H_

// The SDK's streams: the engine's file input stream and the base of callers' output streams. The
// 7-Zip layer's stream interfaces live with the codec client (engine/archive/MemoryStreams.cpp),
// the extractors' base with the extractors (engine/extract/ExtractorList.cpp).
#include <cerrno>
#include <cstdio>

#include "Common/VnStream.h"
#include "engine/extract/FileLoader.h"

namespace vndlp::contentextractor {

// Reads one file as a seekable stream and defines the base of output streams. The constructor
// opens the handle and the destructor closes it; without a handle, Read, Seek, GetSize and Reset
// return -1. These calls share the handle's one position.
CVnFileInputStream::CVnFileInputStream(const std::string& path, const std::u16string& extension)
    : m_strPath(path), m_strExtension(extension) {
  m_pFile = engine::OpenNarrowPath(path);
}

CVnFileInputStream::~CVnFileInputStream() {
  if (m_pFile != nullptr) fclose(m_pFile);
}

int CVnFileInputStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  if (m_pFile == nullptr) return -1;
  const size_t got = fread(data, 1, size, m_pFile);
  if (processedSize != nullptr) *processedSize = static_cast<uint32_t>(got);
  // A short read at the end of the file is a success with a smaller count; only ferror makes it
  // -1.
  return (got < size && ferror(m_pFile)) ? -1 : 0;
}

int CVnFileInputStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  if (m_pFile == nullptr || origin > 2) return -1;
  // Origins 0, 1 and 2 index this table, hence the range check above.
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (fseeko(m_pFile, static_cast<off_t>(offset), kWhence[origin]) != 0)
    return errno != 0 ? errno : -1;
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(ftello(m_pFile));
  return 0;
}

int CVnFileInputStream::GetSize(uint64_t* size) {
  if (m_pFile == nullptr || size == nullptr) return -1;
  const off_t here = ftello(m_pFile);
  if (fseeko(m_pFile, 0, SEEK_END) != 0) return -1;
  *size = static_cast<uint64_t>(ftello(m_pFile));
  // Puts the position back, so asking for the size does not disturb reading.
  fseeko(m_pFile, here, SEEK_SET);
  return 0;
}

int CVnFileInputStream::Reset() {
  if (m_pFile == nullptr) return -1;
  // Read tests the error flag, so an old error must not outlive the reset.
  clearerr(m_pFile);
  return fseeko(m_pFile, 0, SEEK_SET) == 0 ? 0 : -1;
}

CVnOutputStream::CVnOutputStream() = default;
CVnOutputStream::~CVnOutputStream() = default;

}  // namespace vndlp::contentextractor

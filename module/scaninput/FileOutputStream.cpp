/*
 * Sends bytes to a disk file through C stdio, which the constructor opens and the destructor
 * closes, with a null handle standing for a failed open that Write and Seek test for first.
 */
#include "scaninput/FileOutputStream.h"

#include "platform/Conversion.h"

namespace vndlp::contentextractor {

CVnFileOutputStream::CVnFileOutputStream(const std::string& path) : m_strPath(path) {
  const std::string systemPath = cg::platform::NarrowPathToUtf8(path);
  // fopen takes the path as a C string and would stop at an embedded NUL, opening a shorter name
  // than the one given.
  if (!systemPath.empty() && systemPath.find('\0') == std::string::npos) {
    m_pFile = fopen(systemPath.c_str(), "wb");
  }
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    cg::platform::MultiByteToWide(0, std::string_view(path).substr(dot + 1), &m_strExtension);
  }
}

CVnFileOutputStream::~CVnFileOutputStream() {
  if (m_pFile != nullptr) fclose(m_pFile);
}

int CVnFileOutputStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  if (m_pFile == nullptr) return -1;
  // A zero size skips fwrite and succeeds, since 0 equals 0, so `data` is not touched in that
  // case.
  const size_t written = size == 0 ? 0 : fwrite(data, 1, size, m_pFile);
  if (processedSize != nullptr) *processedSize = static_cast<uint32_t>(written);
  m_uWritten += static_cast<uint32_t>(written);
  return written == size ? 0 : -1;
}

int CVnFileOutputStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  if (m_pFile == nullptr) return -1;
  const int result = fseek(m_pFile, static_cast<int32_t>(offset), static_cast<int>(origin));
  if (result != 0) return result;
  if (newPosition != nullptr)
    *newPosition = static_cast<uint64_t>(static_cast<int64_t>(ftell(m_pFile)));
  return 0;
}

int CVnFileOutputStream::SetSize(uint64_t) { return 0; }

}  // namespace vndlp::contentextractor

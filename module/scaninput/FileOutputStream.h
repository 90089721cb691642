// CVnFileOutputStream: the output stream through which the archive inspection writes one
// extracted archive member to a file. It derives from the engine SDK's CVnOutputStream (itself the
// 7-Zip layer's C7ZipOutStream), so the 7-Zip layer can hand it to the codec library.
//
// The path is narrow text in the process's code page; the extension (text after the last "."
// anywhere in the path, a dot in a folder name included) is kept as UTF-16 for the 7-Zip layer.
// When the file cannot be opened, IsOpen() is false, Write answers -1 and the destructor closes
// nothing. One thread at a time.
#ifndef CG_SCANINPUT_FILEOUTPUTSTREAM_H_
#define CG_SCANINPUT_FILEOUTPUTSTREAM_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "Common/VnStream.h"

namespace vndlp::contentextractor {

class CVnFileOutputStream : public CVnOutputStream {
 public:
  // Opens `path` for binary writing, creating or truncating it.
  explicit CVnFileOutputStream(const std::string& path);
  ~CVnFileOutputStream() override;  // closes the file, which stays on disk
  CVnFileOutputStream(const CVnFileOutputStream&) = delete;
  CVnFileOutputStream& operator=(const CVnFileOutputStream&) = delete;

  // Writes at the current position; stores the count written in *processedSize (when given) and
  // adds it to the written size. Answers 0, or -1 when the file is not open or not all was written.
  int Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  // `offset` is used as a signed 32-bit value; origin 0 start, 1 current, 2 end. A failing move
  // answers its non-zero result; otherwise *newPosition (when given) gets the new position.
  int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
  int SetSize(uint64_t size) override;  // does nothing, answers 0

  uint32_t GetWrittenSize() const { return m_uWritten; }
  bool IsOpen() const { return m_pFile != nullptr; }
  const std::string& GetPath() const { return m_strPath; }
  const std::u16string& GetExtension() const { return m_strExtension; }

 private:
  FILE* m_pFile = nullptr;
  std::string m_strPath;
  std::u16string m_strExtension;
  uint32_t m_uWritten = 0;
};

}  // namespace vndlp::contentextractor

#endif  // CG_SCANINPUT_FILEOUTPUTSTREAM_H_

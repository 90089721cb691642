// Streams shared by the engine and the archive layer.
//
// C7ZipInStream and C7ZipOutStream are the stream interfaces of the 7-Zip layer: an archive is
// opened from an input stream and a member is extracted into an output stream. They are declared
// here because the engine's own streams derive from them; the 7-Zip layer (archive/) wraps them
// into the codec library's stream interfaces. Results are 0 for success, non-zero as the C library
// or the codec library answered.
//
// CVnFileInputStream reads a file on disk; CVnOutputStream is the base of output streams that the
// caller implements (ChannelGuard's file output stream derives from it).
//
// Threads: a stream is used by one thread at a time.
#ifndef VNDLP_COMMON_VNSTREAM_H_
#define VNDLP_COMMON_VNSTREAM_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "Common/VnExport.h"

class VNDLP_API C7ZipInStream {
 public:
  virtual ~C7ZipInStream();
  virtual std::u16string GetExt() const = 0;
  virtual int Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
  // origin: 0 start, 1 current, 2 end (as SEEK_SET, SEEK_CUR, SEEK_END).
  virtual int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
  virtual int GetSize(uint64_t* size) = 0;
};

// Slot order: 0 Write, 1 Seek, 2 SetSize, 3 destructor.
class VNDLP_API C7ZipOutStream {
 public:
  virtual int Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;
  virtual int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
  virtual int SetSize(uint64_t size) = 0;
  virtual ~C7ZipOutStream();
};

namespace vndlp::contentextractor {

// Reads the file at a narrow path (tried as given, then as code page 936 text converted to
// UTF-8). A stream whose file did not open answers -1 from every operation; IsOpen() tells.
class VNDLP_API CVnFileInputStream : public C7ZipInStream {
 public:
  CVnFileInputStream(const std::string& path, const std::u16string& extension);
  ~CVnFileInputStream() override;
  CVnFileInputStream(const CVnFileInputStream&) = delete;
  CVnFileInputStream& operator=(const CVnFileInputStream&) = delete;

  bool IsOpen() const { return m_pFile != nullptr; }
  std::u16string GetExt() const override { return m_strExtension; }
  int Read(void* data, uint32_t size, uint32_t* processedSize) override;
  int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
  int GetSize(uint64_t* size) override;
  // Back to the start of the file.
  int Reset();

 private:
  FILE* m_pFile = nullptr;
  std::string m_strPath;
  std::u16string m_strExtension;
};

// Base of the caller's output streams.
class VNDLP_API CVnOutputStream : public C7ZipOutStream {
 public:
  CVnOutputStream();
  ~CVnOutputStream() override;
};

// What produced a content node (the extractor tree's values). The engine's extractors are listed
// in one place inside the engine; they live as long as the library.
class VNDLP_API CVnContentExtractor {
 public:
  virtual ~CVnContentExtractor();
  virtual const char* GetName() const = 0;
};

}  // namespace vndlp::contentextractor

#endif  // VNDLP_COMMON_VNSTREAM_H_

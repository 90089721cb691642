// Reading the files that scan objects name.
//
// Paths arrive as narrow text in the caller's code page: UTF-8 on UTF-8 systems, code page 936
// where the caller switched to it. A path is tried as given first; when that fails and the text is
// not valid UTF-8, it is read as code page 936, converted to UTF-8 and tried again.
//
// File content is mapped read-only rather than copied, so that a large text is scanned where it
// lies. Threads: any; each call works on its own descriptors.
#ifndef VNDLP_ENGINE_EXTRACT_FILELOADER_H_
#define VNDLP_ENGINE_EXTRACT_FILELOADER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace vndlp::engine {

// Opens the file for binary reading, or answers null.
FILE* OpenNarrowPath(const std::string& path);

// A read-only mapping of (the first part of) a file.
class MappedFile {
 public:
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view Bytes() const { return {static_cast<const char*>(m_pBase), m_uMapped}; }
  uint64_t FileSize() const { return m_uFileSize; }  // the whole file, even when less is mapped

  // Maps at most `maxBytes` of the file. A path that is empty or malformed, or names no regular
  // file, is an invalid argument; a file that cannot be opened or mapped an I/O error.
  static cg::Result<std::unique_ptr<MappedFile>> Open(const std::string& path, uint64_t maxBytes);

 private:
  MappedFile() = default;
  void* m_pBase = nullptr;
  size_t m_uMapped = 0;
  uint64_t m_uFileSize = 0;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_FILELOADER_H_

/*
 * Opens files by narrow path, either as a stdio stream or as a read-only mapping. Both ways turn
 * down an empty path or one with a NUL byte, then go through OpenWithFallback, which may retry a
 * missing file under a converted name. MappedFile owns only the mapping: the descriptor is closed
 * before Open returns, and the mapping stays valid without it.
 */
#include "engine/extract/FileLoader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

bool IsValidUtf8(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

// The path as the file system takes it, trying the caller's text first.
template <class OpenFn>
auto OpenWithFallback(const std::string& path, OpenFn open) -> decltype(open(path)) {
  auto result = open(path);
  // Only ENOENT on a path that is not valid UTF-8 earns a second try; any other failure is final.
  if (result || errno != ENOENT || IsValidUtf8(path)) return result;
  const int savedErrno = errno;
  const std::string converted = text::Decode(path, "windows-936").utf8;
  auto retry = open(converted);
  // Callers report errno, so a failed retry puts back the error of the path as given.
  if (!retry) errno = savedErrno;
  return retry;
}

}  // namespace

FILE* OpenNarrowPath(const std::string& path) {
  // c_str() ends at the first NUL, so such a path would open a different, shorter name.
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  return OpenWithFallback(path, [](const std::string& p) { return fopen(p.c_str(), "rb"); });
}

MappedFile::~MappedFile() {
  if (m_pBase != nullptr) munmap(m_pBase, m_uMapped);
}

cg::Result<std::unique_ptr<MappedFile>> MappedFile::Open(const std::string& path,
                                                         uint64_t maxBytes) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return cg::Status::InvalidArgument("empty or malformed path");
  }
  struct Fd {
    int fd = -1;
    explicit operator bool() const { return fd >= 0; }
  };
  Fd file = OpenWithFallback(path, [](const std::string& p) {
    // Never blocks: a FIFO or device named as the file is refused below, not waited for.
    return Fd{open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  });
  if (!file) return cg::Status::IoError(std::string("cannot open: ") + strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file.fd);
    return cg::Status::InvalidArgument("not a regular file");
  }
  std::unique_ptr<MappedFile> mapped(new MappedFile());
  mapped->m_uFileSize = static_cast<uint64_t>(info.st_size);
  const uint64_t toMap = std::min<uint64_t>(mapped->m_uFileSize, maxBytes);
  // mmap refuses a length of zero, so an empty file keeps a null base and Bytes() answers an empty
  // view.
  if (toMap > 0) {
    void* base = mmap(nullptr, static_cast<size_t>(toMap), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (base == MAP_FAILED) {
      // The status is built before close, which may change errno.
      cg::Status failed = cg::Status::IoError(std::string("cannot map: ") + strerror(errno));
      close(file.fd);
      return failed;
    }
    madvise(base, static_cast<size_t>(toMap), MADV_SEQUENTIAL);
    mapped->m_pBase = base;
    mapped->m_uMapped = static_cast<size_t>(toMap);
  }
  close(file.fd);
  return mapped;
}

}  // namespace vndlp::engine

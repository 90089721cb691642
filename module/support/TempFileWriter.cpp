/*
 * Write drives the whole life of the file: its first call checks the name, makes the folder and
 * opens the file, and later calls test the size and append through the same descriptor. m_fd tells
 * whether a file is open, and m_strPath is set only once the first write has succeeded. Failed
 * writes and oversize files end in Discard, whereas Close and the destructor give up only the
 * descriptor.
 */
#include "support/TempFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr const char* kTempFolderName = "dlptemp";

// Writes all `length` bytes at `offset`; false on an error or when the file takes fewer.
bool WriteAllAt(int fd, const void* bytes, uint32_t length, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t left = length;
  // pwrite may take fewer bytes than asked. With 10 bytes for offset 100 and 4 taken, the next
  // round writes the remaining 6 at 104.
  while (left > 0) {
    ssize_t n = ::pwrite(fd, p, left, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying without progress could loop for ever.
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace

TempFileWriter::TempFileWriter(BigFileLimitReader limitReader)
    : m_limitReader(std::move(limitReader)) {}

TempFileWriter::~TempFileWriter() { Close(); }

std::string TempFileWriter::TempFolder() {
  return platform::JoinPath(platform::CommonAppDataFolder(), kTempFolderName);
}

std::u16string TempFileWriter::SafeFileName(std::u16string_view name) {
  // A NUL would end the path early in the C calls, so the file opened would not be the one named.
  if (name.find(u'\0') != std::u16string_view::npos) return {};
  const size_t cut = name.find_last_of(u"\\/");
  std::u16string last(cut == std::u16string_view::npos ? name : name.substr(cut + 1));
  // For example "C:\mail\a.txt" gives "a.txt", while "mail/" and "mail/.." give an empty result,
  // which Write refuses.
  if (last.empty() || last == u"." || last == u"..") return {};
  return last;
}

bool TempFileWriter::CreateFile(std::u16string_view fileName) {
  const std::string temp = TempFolder();
  // The shared folder must be a real folder: a link there would lead every attachment elsewhere.
  struct stat st;
  if (!platform::MakeDirs(temp) || ::lstat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LogLine(kLogRoutine,
            "create file failed! error = " + std::to_string(errno) + ",filename= " + temp);
    return false;
  }
  std::string pattern = platform::JoinPath(temp, "stXXXXXX");
  // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    LogLine(kLogRoutine,
            "create file failed! error = " + std::to_string(errno) + ",filename= " + pattern);
    return false;
  }
  m_strFolder = buffer.data();
  const std::string path = platform::JoinPath(m_strFolder, Utf16ToUtf8(fileName));
  // The folder is brand new and private: the file cannot exist yet, and nothing may stand in for
  // it.
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    // Saved at once, because later calls may change errno.
    const int error = errno;
    LogLine(kLogRoutine,
            "create file failed! error = " + std::to_string(error) + ",filename= " + path);
    ::rmdir(m_strFolder.c_str());
    m_strFolder.clear();
    return false;
  }
  m_strFilePath = path;
  return true;
}

void TempFileWriter::Discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  // The file goes before the folder, as rmdir removes only an empty one.
  if (!m_strFilePath.empty()) ::unlink(m_strFilePath.c_str());
  if (!m_strFolder.empty()) ::rmdir(m_strFolder.c_str());
  m_strFilePath.clear();
  m_strFolder.clear();
}

int TempFileWriter::Write(std::u16string_view name, uint32_t offset, const void* bytes,
                          uint32_t length) {
  (void)offset;  // the writer appends
  m_strName.assign(name);
  // Oversize is final: later pieces are dropped but reported as written, so only IsOversize and
  // the empty path tell the caller.
  if (m_bOversize) return 1;
  if (length > 0 && bytes == nullptr) return 0;
  const uint64_t at = m_uWritten;
  m_uWritten += length;

  if (m_fd < 0) {
    if (!m_strPath.empty()) return 0;  // the file was closed: a writer serves one file
    const std::u16string fileName = SafeFileName(name);
    if (fileName.empty()) {
      LogLine(kLogRoutine, "create file failed! refused filename= " + Utf16ToUtf8(name));
      return 0;
    }
    if (!CreateFile(fileName)) return 0;
    if (!WriteAllAt(m_fd, bytes, length, at)) {
      LogLine(kLogRoutine, "Write File failed! filename= " + m_strFilePath);
      Discard();
      return 0;
    }
    m_strPath = Utf8ToUtf16(m_strFilePath);
    return 1;
  }

  struct stat st;
  int64_t limit = 0;
  // The size tested is the one before this write. With a limit of 100 and pieces of 60, the second
  // call sees 60 and writes, and the third sees 120 and discards the file. A limit that cannot be
  // read leaves the write unrestricted.
  if (::fstat(m_fd, &st) == 0 && m_limitReader && m_limitReader(&limit) && limit > 0 &&
      uint64_t(st.st_size) > uint64_t(limit)) {
    Discard();
    m_bOversize = true;
    return 1;
  }
  if (!WriteAllAt(m_fd, bytes, length, at)) {
    LogLine(kLogRoutine, "Write File failed! filename= " + m_strFilePath);
    Discard();
    m_strPath.clear();
    return 0;
  }
  return 1;
}

int TempFileWriter::Close() {
  if (m_fd < 0) return 0;
  ::close(m_fd);
  m_fd = -1;
  return 1;
}

}  // namespace cg

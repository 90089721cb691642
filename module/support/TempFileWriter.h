// TempFileWriter: puts bytes that exist only in memory (a mail attachment) into a file of their
// own, so that the engine and the archive inspection can open them by path.
//
// Every writer makes a fresh folder "stXXXXXX" (mkdtemp, mode 0700) below the common
// application-data folder's "dlptemp" and creates exactly one file in it, under the last component
// of the name it was given. Two writers of the same name therefore never meet, and the file is
// created with O_EXCL | O_NOFOLLOW: nothing planted in advance is opened or followed. A name that
// reduces to nothing, ".", ".." or holds a NUL is refused (logged) before anything is made.
//
// Removal is the caller's: a written file stays until the scan job deletes it and its folder
// (RemoveScanTempFiles of the Outlook channel). A writer only deletes what it made itself when a
// write fails or the file grows past the big-file limit.
//
// Threads: one writer is used by one thread at a time; writers are independent.
#ifndef CG_SUPPORT_TEMPFILEWRITER_H_
#define CG_SUPPORT_TEMPFILEWRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cg {

class TempFileWriter {
 public:
  // Reads the big-file limit in bytes for the size test of later writes: true with *limit when
  // the limit can be read (0 or negative: nothing is too big).
  using BigFileLimitReader = std::function<bool(int64_t* limit)>;

  // Without a reader no write ever makes the file oversize.
  explicit TempFileWriter(BigFileLimitReader limitReader = {});
  // Closes the file if it is still open; a written file stays on disk.
  ~TempFileWriter();
  TempFileWriter(const TempFileWriter&) = delete;
  TempFileWriter& operator=(const TempFileWriter&) = delete;

  // Appends `length` bytes to the file named `name` (its last component; "\" and "/" both
  // separate). `offset` is ignored: the writer appends. The first call makes the folder and the
  // file. Answers 1 when the bytes are in the file, or were dropped because the file is oversize;
  // 0 on failure (logged; what the writer made is removed again). A write of 0 bytes on the first
  // call creates an empty file and answers 1.
  // REQUIRES: bytes != nullptr unless length == 0.
  int Write(std::u16string_view name, uint32_t offset, const void* bytes, uint32_t length);

  // Closes the file. Answers 1 when a file was open, else 0.
  int Close();

  // The full path of the written file; empty when no write succeeded or the file was dropped as
  // oversize.
  std::u16string GetPath() const { return m_bOversize ? std::u16string() : m_strPath; }
  // The name given with the last write.
  const std::u16string& GetName() const { return m_strName; }
  bool IsOversize() const { return m_bOversize; }

  // The folder all writers use, "<common application data>/dlptemp" (UTF-8, no final
  // separator).
  static std::string TempFolder();

  // The last component of `name` (after its last "\" or "/"), or empty when that component is
  // empty, ".", "..", or `name` holds a NUL.
  static std::u16string SafeFileName(std::u16string_view name);

 private:
  bool CreateFile(std::u16string_view fileName);
  void Discard();  // closes and deletes the file and its folder

  BigFileLimitReader m_limitReader;
  int m_fd = -1;
  uint64_t m_uWritten = 0;  // bytes written so far; 64-bit so a long series never wraps
  std::u16string m_strPath;
  std::u16string m_strName;
  std::string m_strFilePath;  // UTF-8 form of the path while the file is open
  std::string m_strFolder;    // UTF-8 path of the per-file folder
  bool m_bOversize = false;
};

}  // namespace cg

#endif  // CG_SUPPORT_TEMPFILEWRITER_H_

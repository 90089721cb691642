// A file a hook names, opened once, with the rights of the account the call runs for. The host
// runs as root and reads files for every local account: were it to check the caller's rights on
// the path and then open the path again with its own, a caller could swap a link between the two
// and learn what a file of someone else holds. So the file is opened with the caller's file-system
// identity (setfsuid, setfsgid and its groups, on the calling thread only) and everything after
// works on that descriptor: the ledger hashes it and the engine reads its mapping.
//
// Only regular files are read. The open never blocks (O_NONBLOCK): a FIFO, a device or a socket
// named as the file is refused as not a regular file, so no call can hang on one.
#ifndef CG_PLATFORM_CALLERFILE_H_
#define CG_PLATFORM_CALLERFILE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace cg::platform {

enum class CallerFileStatus {
  kOpened,      // a regular file, open for reading
  kMissing,     // nothing at the path (or a folder on the way is missing)
  kDenied,      // the caller may not read it
  kNotRegular,  // a folder, FIFO, device or socket
  kError,       // any other failure (errno in error())
};

class CallerFile {
 public:
  // Opens the file at `utf8Path` for the caller of the call running on this thread; outside a
  // call, with the host's own rights. Never blocks on the file.
  static std::shared_ptr<CallerFile> Open(const std::string& utf8Path);

  ~CallerFile();
  CallerFile(const CallerFile&) = delete;
  CallerFile& operator=(const CallerFile&) = delete;

  CallerFileStatus status() const { return m_status; }
  bool opened() const { return m_status == CallerFileStatus::kOpened; }
  int error() const { return m_error; }
  // The descriptor (-1 unless opened); owned by this object.
  int fd() const { return m_fd; }
  // The file's size when it was opened.
  uint64_t size() const { return m_size; }
  // What the file is, for a log line: "a FIFO", "a folder", "a character device", ...
  const char* TypeText() const;

  // The whole file, mapped read-only on first use; null for an empty file or when it cannot be
  // mapped (*size then 0). The mapping lives as long as this object. Thread-safe after Open.
  const uint8_t* Bytes(uint64_t* size);

 private:
  CallerFile() = default;

  CallerFileStatus m_status = CallerFileStatus::kError;
  int m_error = 0;
  int m_fd = -1;
  mode_t m_type = 0;
  uint64_t m_size = 0;
  void* m_pMapping = nullptr;
  bool m_bMapped = false;
};

// A status's words for a log line ("not a regular file", ...).
const char* CallerFileStatusText(CallerFileStatus status);

}  // namespace cg::platform

#endif  // CG_PLATFORM_CALLERFILE_H_

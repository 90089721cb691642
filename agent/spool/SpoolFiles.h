// The file calls the spool's writers share: an owned descriptor, errors named after errno, a new
// file under its temporary name that gets its final name only when it is whole, bounded reads that
// never follow a final link, and the shared flushes of one folder. Internal to agent/spool.
#ifndef AGENT_SPOOL_SPOOLFILES_H_
#define AGENT_SPOOL_SPOOLFILES_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "platform/FdIo.h"

namespace reportcourier {

// The end of an explanation's file name, after the entry's id.
inline constexpr const char* kExplanationTail = ".explain.json";

// An I/O error "WHAT: <the reason errno names>".
cg::Status ErrnoStatus(const char* what);

using Fd = cg::platform::UniqueFd;

// A new file below folder `dir` under its temporary name; removed again unless it was published.
class TemporaryFile {
 public:
  TemporaryFile(int dir, std::string name) : m_dir(dir), m_name(std::move(name)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file (mode 0600, never over an existing name) and writes `data`. With
  // `startWriteBack` its write-back is started at once, so that the data of files flushed together
  // goes to the disk side by side.
  cg::Status Write(std::string_view data, bool startWriteBack = true);
  int fd() const { return m_fd.get(); }
  // Renames the file to `finalName`, replacing nothing unless `replace`.
  cg::Status Publish(const std::string& finalName, bool replace = false);

 private:
  int m_dir;
  std::string m_name;
  Fd m_fd;
  bool m_published = false;
};

// Names the files of entry `id` below folder `dir`: its explanation (when not empty) and then the
// entry, each written under a temporary name and renamed, so that a reader that finds the entry
// finds its explanation and an explanation left without its entry is a leftover. With `flushes`,
// both files are flushed (in one round) before either gets its name, and the caller flushes the
// folder; without, they are named unflushed (the journal holds them). Nothing is left named when
// it fails.
cg::Status NameEntryFiles(int dir, const std::string& id, std::string_view entry,
                          std::string_view explanation, class FolderFlushes* flushes);

// Reads the regular file `name` below folder `dir` (AT_FDCWD for a path) of at most `limit` bytes
// without following a final link. Errors: not found ("no such incident"), invalid argument for
// something else than a regular file, limit exceeded ("the entry is too large"), I/O errors.
cg::Result<std::string> ReadRegularFile(int dir, const std::string& name, size_t limit);

// The flushes of one spool folder in this process, shared by the writers of concurrent calls (a
// group commit). Files: a writer hands in its written files and waits until a round of flushes that
// began after it handed them in has flushed them; one writer runs each round for all who wait, and
// the flushes of one round share the file system's journal commits. The folder: a writer whose
// rename an fsync already under way may have missed waits for it to end and then runs, or joins,
// the next one, which covers every rename made before it started.
class FolderFlushes {
 public:
  // Flushes the files open as `fds` (each written completely) to the disk; the first failure.
  cg::Status FlushFiles(std::vector<int> fds);
  // Flushes the folder open as `dir` after every rename this process made in it so far.
  void Flush(int dir);

  // The flushes of `folder`, shared by every spool of this process on that folder while one
  // lives.
  static std::shared_ptr<FolderFlushes> Of(const std::string& folder);

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  uint64_t m_renamed = 0;  // renames announced so far
  uint64_t m_flushed = 0;  // every rename up to this one is on the disk
  bool m_running = false;

  struct FileBatch {
    std::vector<int> fds;
    cg::Status result = cg::Status::Ok();
    bool done = false;
  };
  std::vector<std::shared_ptr<FileBatch>> m_waitingFiles;
  std::condition_variable m_filesFlushed;
  bool m_flushingFiles = false;
};

}  // namespace reportcourier

#endif  // AGENT_SPOOL_SPOOLFILES_H_

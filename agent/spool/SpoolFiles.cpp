/*
 * Writes spool files that appear under their final name only when whole, and merges the fsync
 * calls of concurrent threads. NameEntryFiles fills the temporaries, has FlushFiles flush them
 * when it is given flushes, then publishes the explanation before the entry. The renames
 * themselves reach the disk only with a later Flush of the folder. Both flush methods share one
 * mutex, which they release during fsync so that other writers can queue for the next round.
 */
#include "agent/spool/SpoolFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "platform/FdIo.h"

namespace reportcourier {

// Reads errno itself, so it has to come directly after the failed call.
cg::Status ErrnoStatus(const char* what) {
  return cg::Status::IoError(std::string(what) + ": " +
                             std::error_code(errno, std::generic_category()).message());
}

TemporaryFile::~TemporaryFile() {
  // Without a descriptor this object created nothing: O_EXCL may have failed on another writer's
  // file, which must stay.
  if (m_fd.ok() && !m_published) unlinkat(m_dir, m_name.c_str(), 0);
}

cg::Status TemporaryFile::Write(std::string_view data, bool startWriteBack) {
  m_fd.Reset(
      openat(m_dir, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!m_fd.ok()) return ErrnoStatus("cannot create the entry");
  if (!cg::platform::WriteAll(m_fd.get(), data)) return ErrnoStatus("cannot write the entry");
  if (startWriteBack) sync_file_range(m_fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // fsync decides
  return cg::Status::Ok();
}

cg::Status TemporaryFile::Publish(const std::string& finalName, bool replace) {
  // RENAME_NOREPLACE makes the check and the rename one step, so a duplicate id fails here instead
  // of overwriting an entry.
  if (renameat2(m_dir, m_name.c_str(), m_dir, finalName.c_str(), replace ? 0 : RENAME_NOREPLACE) !=
      0) {
    return ErrnoStatus("cannot rename the entry");
  }
  m_published = true;
  return cg::Status::Ok();
}

cg::Status NameEntryFiles(int dir, const std::string& id, std::string_view entry,
                          std::string_view explanation, FolderFlushes* flushes) {
  const std::string explanationName = id + kExplanationTail;
  TemporaryFile explanationFile(dir, "." + explanationName + ".tmp");
  TemporaryFile entryFile(dir, "." + id + ".json.tmp");
  const bool flush = flushes != nullptr;
  cg::Status written = cg::Status::Ok();
  if (!explanation.empty()) written = explanationFile.Write(explanation, flush);
  if (written.ok()) written = entryFile.Write(entry, flush);
  if (written.ok() && flush) {
    std::vector<int> files{entryFile.fd()};
    if (!explanation.empty()) files.insert(files.begin(), explanationFile.fd());
    written = flushes->FlushFiles(std::move(files));
  }
  if (written.ok() && !explanation.empty()) written = explanationFile.Publish(explanationName);
  if (written.ok()) {
    written = entryFile.Publish(id + ".json");
    // The explanation got its name from this very call, which replaces nothing, so removing it
    // cannot hit an earlier entry's file.
    if (!written.ok() && !explanation.empty()) unlinkat(dir, explanationName.c_str(), 0);
  }
  return written;
}

cg::Result<std::string> ReadRegularFile(int dir, const std::string& name, size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the type is then checked on the descriptor,
  // so a swapped name cannot matter.
  Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    if (errno == ENOENT) return cg::Status::NotFound("no such incident");
    return ErrnoStatus("cannot open");
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return cg::Status::InvalidArgument("not a regular file");
  }
  if (uint64_t(st.st_size) > limit) return cg::Status::LimitExceeded("the entry is too large");
  // Sized once, after the limit check: a file that grows meanwhile is read only up to this size.
  std::string out(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return out;
}

cg::Status FolderFlushes::FlushFiles(std::vector<int> fds) {
  auto mine = std::make_shared<FileBatch>();
  mine->fds = std::move(fds);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_waitingFiles.push_back(mine);
  // While A flushes its round, B and C queue; whichever wakes first then takes both batches, and
  // the other finds itself done.
  while (!mine->done) {
    if (m_flushingFiles) {
      m_filesFlushed.wait(lock);
      continue;
    }
    m_flushingFiles = true;
    std::vector<std::shared_ptr<FileBatch>> round;
    round.swap(m_waitingFiles);
    lock.unlock();
    for (const auto& batch : round) {
      for (int fd : batch->fds) {
        // fsync comes first in the condition, so the remaining files are still flushed after a
        // failure while the first error is kept.
        if (fsync(fd) != 0 && batch->result.ok()) {
          batch->result = ErrnoStatus("cannot write the entry");
        }
      }
    }
    lock.lock();
    for (const auto& batch : round) batch->done = true;
    m_flushingFiles = false;
    m_filesFlushed.notify_all();
  }
  return mine->result;
}

void FolderFlushes::Flush(int dir) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Tickets order the renames: A flushes with covers 1 while B and C take 2 and 3; B then runs
  // with covers 3, and C returns without an fsync.
  const uint64_t mine = ++m_renamed;
  for (;;) {
    if (m_flushed >= mine) return;
    if (!m_running) break;
    m_ended.wait(lock);
  }
  m_running = true;
  // Taken before the lock is released, since a rename made during the fsync may be missed by it.
  const uint64_t covers = m_renamed;
  lock.unlock();
  // A failed flush covers nothing: the writers waiting for it flush again themselves.
  const bool flushed = fsync(dir) == 0;
  lock.lock();
  m_running = false;
  if (flushed && covers > m_flushed) m_flushed = covers;
  m_ended.notify_all();
}

std::shared_ptr<FolderFlushes> FolderFlushes::Of(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<FolderFlushes>> all;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<FolderFlushes> flushes = all[folder].lock();
  if (flushes == nullptr) {
    // Also drops the empty slot that the lookup above just made for this folder; it is filled
    // again below.
    std::erase_if(all, [](const auto& entry) { return entry.second.expired(); });
    flushes = std::make_shared<FolderFlushes>();
    all[folder] = flushes;
  }
  return flushes;
}

}  // namespace reportcourier

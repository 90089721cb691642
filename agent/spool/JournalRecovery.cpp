#include "agent/spool/JournalRecovery.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "agent/spool/JournalFile.h"
#include "agent/spool/SpoolFiles.h"

namespace reportcourier {
namespace {

// Makes file `name` below `dir` hold `bytes` on the disk.
bool Restore(int dir, const std::string& name, const std::string& bytes) {
  cg::Result<std::string> now = ReadRegularFile(dir, name, bytes.size());
  if (now.ok() && *now == bytes) {
    Fd file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    return file.ok() && fsync(file.get()) == 0;
  }
  TemporaryFile file(dir, "." + name + "." + std::to_string(getpid()) + ".tmp");
  cg::Status written = file.Write(bytes, false);
  if (written.ok() && fsync(file.fd()) != 0) written = ErrnoStatus("cannot write the entry");
  if (written.ok()) written = file.Publish(name, true);
  return written.ok();
}

// The whole journal open as `fd`; false when it is not one that this spool made.
bool ReadJournal(int fd, std::string* bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != kJournalBytes) {
    return false;
  }
  bytes->assign(kJournalBytes, '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

void RecoverJournals(const std::string& folder) {
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;
  for (const std::string& name : JournalNamesIn(dir.get())) {
    Fd journal(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!journal.ok() || flock(journal.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its owner lives
    // Another recovery may have taken and removed it between the open and the lock.
    struct stat held {};
    struct stat named {};
    if (fstat(journal.get(), &held) != 0 || held.st_nlink == 0 ||
        fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != held.st_ino) {
      continue;
    }
    std::string bytes;
    if (!ReadJournal(journal.get(), &bytes)) continue;  // not one of ours: left alone
    std::vector<JournalRecord> records;
    ReadJournalRecords(bytes, &records);  // a header that is not whole holds nothing to recover
    bool whole = true;
    for (const JournalRecord& record : records) {
      if (!IsIncidentId(record.id)) continue;
      // The explanation first, as a writer names them: the entry is never found without it.
      std::vector<std::pair<std::string, const std::string*>> files;
      if (!record.explanation.empty()) {
        files.emplace_back(record.id + kExplanationTail, &record.explanation);
      }
      files.emplace_back(record.id + ".json", &record.entry);
      for (const auto& [file, content] : files) {
        if (!Restore(dir.get(), file, *content)) whole = false;
      }
    }
    if (!whole || fsync(dir.get()) != 0) continue;  // kept for the next recovery
    unlinkat(dir.get(), name.c_str(), 0);
    fsync(dir.get());
  }
}

}  // namespace reportcourier

// One journal of the spool: a file that a single writing process owns, in which each entry is made
// durable with one write into blocks that already exist on the disk and one fdatasync, before the
// entry's own files are named (and flushed later). Internal to agent/spool.
//
// The file is ".<pid>-<random>.journal" in the spool folder, mode 0600, hidden from List. It is
// written with zeros to its full size and flushed once when it is made (under a temporary name,
// so that nobody sees it before its owner holds its lock), so that an fdatasync after a record
// writes only the record's blocks and never waits for the file system's journal. Its owner holds
// an flock on it for as long as the file is open; whoever gets that lock knows that the owner is
// gone.
//
// Layout. A header in the first block: the magic "CGSPJRNL", a format number, a CRC-32 of the
// header and the current generation. The records follow from the second block on, one after the
// other: a magic, the record's length, its generation, a CRC-32 of the whole record (taken with
// the CRC field zero), the lengths of the id, the entry and the explanation, then those bytes.
// Only the records of the header's generation count, and only up to the first one that is not
// whole (a torn write at the tail, or an older generation's record behind the new tail).
// Retiring the records (once their files are on the disk) writes the header with the next
// generation and starts again at the second block. A header that is not whole can only be one
// whose retiring write was cut short, after which no record was answered: such a journal holds
// nothing to recover.
//
// Progress. At kProgressAt in the first block, in a sector of its own (a torn write of it can never
// touch the header), two counts since the journal was made, each written alone as one aligned
// eight-byte word and never flushed for their own sake: the records whose entries were answered,
// then the records whose files were named. The owner names an entry's files just after it answered
// (off the caller's path), so a reader that must find under its name every entry answered before it
// looked waits while the second count is behind the first (AwaitNamedEntries). The recovery does
// not read them.
#ifndef AGENT_SPOOL_JOURNALFILE_H_
#define AGENT_SPOOL_JOURNALFILE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace reportcourier {

// The journal's size on the disk, and where its records start.
inline constexpr size_t kJournalBytes = 4 * 1024 * 1024;
inline constexpr size_t kJournalHeaderBytes = 4096;
// Where the progress counts are kept: answered at kProgressAt, named eight bytes after it.
inline constexpr size_t kProgressAt = 2048;
// A record larger than this is never journalled (its entry takes the path without the journal).
inline constexpr size_t kMaxJournalRecordBytes = 1024 * 1024;
inline constexpr const char* kJournalTail = ".journal";

struct JournalRecord {
  std::string id;
  std::string entry;        // the entry file's bytes
  std::string explanation;  // the explanation file's bytes; "" when none was kept
};

// The size a record of these parts takes in the journal.
size_t JournalRecordBytes(std::string_view id, std::string_view entry,
                          std::string_view explanation);

// The records of the current generation in `journal` (a whole journal file's bytes), in the order
// they were written. False for a file whose header is not whole (nothing to recover then).
bool ReadJournalRecords(std::string_view journal, std::vector<JournalRecord>* records);

// True for a name that a journal file (not its temporary name) has.
bool IsJournalName(std::string_view name);

// The names of the journals in the folder open as `dir`.
std::vector<std::string> JournalNamesIn(int dir);

// Waits until the owner of each journal `names` below folder `dir` has named the files of every
// entry it had answered when the call began; a journal whose owner is gone (its lock is free) or
// that was removed is the recovery's and not waited for. Gives up after `limit`. Answers whether a
// journal whose owner is gone has entries it never named (which only the recovery names).
bool AwaitNamedEntries(int dir, const std::vector<std::string>& names,
                       std::chrono::milliseconds limit);

class JournalFile {
 public:
  // Makes a new journal in the folder open as `dir` (which this object then keeps open) and locks
  // it. Null with *failed set when it cannot be made; nothing is left behind then.
  static std::unique_ptr<JournalFile> Create(int dir, cg::Status* failed);
  // Closes the file, which releases the lock; the file stays unless Remove was called.
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Whether a record of `bytes` fits behind the records written so far.
  bool Fits(size_t bytes) const { return m_tail + bytes <= kJournalBytes; }
  bool HasRecords() const { return m_tail > kJournalHeaderBytes; }
  size_t Tail() const { return m_tail; }
  // Writes a record at the tail (into the page cache: fdatasync of fd() makes it durable).
  // REQUIRES: Fits(JournalRecordBytes(...)). False on a write error.
  bool Append(std::string_view id, std::string_view entry, std::string_view explanation);
  // Counts one more record whose entry was answered, or `more` records whose files were named
  // (Progress above). False on a write error.
  bool CountAnswered();
  bool CountNamed(uint64_t more);
  // Writes the header of the next generation and starts again at the second block: every record
  // written so far no longer counts once that header is on the disk. False on a write error.
  bool Retire();
  // Whether this journal is still in the folder open as `dir` under its name.
  bool IsIn(int dir) const;
  // Unlinks the file. REQUIRES: every record's entry is on the disk by itself.
  void Remove();

  int fd() const { return m_fd; }
  int dir() const { return m_dir; }
  const std::string& Name() const { return m_name; }
  pid_t Owner() const { return m_owner; }

 private:
  JournalFile(int fd, int dir, std::string name);

  int m_fd;
  int m_dir;
  std::string m_name;
  pid_t m_owner;
  uint64_t m_generation = 1;
  size_t m_tail = kJournalHeaderBytes;
  uint64_t m_answered = 0;
  uint64_t m_named = 0;
  bool m_byHandle = false;     // the file system gives handles: IsIn compares them
  std::string m_folderHandle;  // the folder it was made in
  std::string m_fileHandle;    // the file itself
  dev_t m_folderDev = 0;       // the same by stat, where there are no handles
  ino_t m_folderIno = 0;
  ino_t m_ino = 0;  // the file itself
};

// The header block of a journal of `generation`.
std::string JournalHeader(uint64_t generation);

}  // namespace reportcourier

#endif  // AGENT_SPOOL_JOURNALFILE_H_

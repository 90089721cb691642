// The journal of one spool folder in this process, shared by every spool object on that folder.
// Internal to agent/spool.
//
// How an entry becomes durable through it: the writer appends the entry's record to the journal
// under the journal's lock and waits for an fdatasync that began after its record was written
// (one writer runs it for all who wait: a group commit); the record is then on the disk, so the
// writer counts it answered (JournalFile::CountAnswered) and answers. A flusher thread (started
// with the first record, joined when the last spool on the folder goes) names the answered
// entries' files between its flushes, without flushing them, in the order they were answered, and
// counts them named; a reader that must find an entry answered before it looked waits for that
// count (AwaitNamedEntries), or, in this process, takes the ids still to be named (Unnamed).
// Making and renaming files waits for the file system's own journal, which the flushes of earlier
// entries keep busy: off the writer's path, an answer waits for one fdatasync of the record alone.
// The flusher flushes the named files and the folder in batches (a few dozen entries, or 25 ms
// after the oldest), and once every record written so far has been flushed so, retires them
// (JournalFile::Retire). Writers wait while the flusher is a few batches behind (the disk's
// flushes bound the rate of entries anyway), each until the flusher flushed one more file: a
// journal that writers filled is so retired after one short round. A journal left by a process that
// died is taken by RecoverJournals.
//
// Whatever the journal cannot take (a record over kMaxJournalRecordBytes, a full journal, a journal
// that cannot be made, a write or flush of it that failed, a folder that was replaced under the
// writer, a forked child of the journal's owner) the writer makes durable by itself as before:
// never an error, never a loss. When the last spool on the folder goes, the flusher ends (after
// one last round when its oldest entry waited its delay already) and the journal, with the
// entries still to flush, is kept open for the next spool on the folder in this process, so that
// a spool made for one call costs no journal of its own; when the process exits, those entries are
// flushed and the journal removed.
#ifndef AGENT_SPOOL_SPOOLJOURNAL_H_
#define AGENT_SPOOL_SPOOLJOURNAL_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reportcourier {

class JournalFile;

// An entry whose record is on the disk, whose files the flusher names next.
struct EntryToName {
  std::string id;
  std::string entry;
  std::string explanation;
};

// An entry whose record is in the journal, once its files were named (or naming them failed).
struct NamedEntry {
  std::string id;
  bool withExplanation = false;
  bool named = false;
};

// The files of an entry: its own, and its explanation's when one was kept.
inline size_t EntryFiles(bool withExplanation) { return withExplanation ? 2 : 1; }

class SpoolJournal {
 public:
  // The journal of `folder`, shared by every spool of this process on that folder while one lives.
  static std::shared_ptr<SpoolJournal> Of(const std::string& folder);
  explicit SpoolJournal(std::string folder);
  // Ends the flusher; the journal is kept for the next spool of the folder (above).
  ~SpoolJournal();
  SpoolJournal(const SpoolJournal&) = delete;
  SpoolJournal& operator=(const SpoolJournal&) = delete;

  // Makes entry `id` (the bytes of its entry file and of its explanation, "" for none) durable in
  // the journal of the folder open as `dir`. True: the record is on the disk, and the flusher names
  // the entry's files next. False: the entry was not journalled and the caller makes its files
  // durable by itself. Any thread.
  bool Journal(int dir, const std::string& id, std::string_view entry,
               std::string_view explanation);

  // The ids of the entries answered but not named yet, and the name of the journal that holds them
  // ("" when none is open): what a reader in this process lists without waiting for the flusher.
  std::vector<std::string> Unnamed(std::string* journalName);

  // Ends the flusher of every journal of this process after a last round and removes the journals
  // left without records; entries written afterwards take the path without the journal. Run when
  // the library is unloaded or the process exits, before the code the flushers run goes.
  static void EndFlushers();

 private:
  // REQUIRES: m_mutex held by `lock`. Whether m_file may take a record now, made when needed.
  bool Usable(std::unique_lock<std::mutex>& lock, int dir);
  // REQUIRES: m_mutex held by `lock`. Waits until every write up to `written` is on the disk;
  // false when the journal's flush failed.
  bool WaitDurable(std::unique_lock<std::mutex>& lock, uint64_t written);
  bool FlushDue() const;
  // REQUIRES: m_mutex held by `lock`, this is the flusher. Names the files of every entry queued so
  // far, in order, and counts them named.
  void NameQueued(std::unique_lock<std::mutex>& lock);
  void EndFlusher();
  void FlushLoop();

  const std::string m_folder;
  const pid_t m_owner;
  std::mutex m_mutex;
  std::condition_variable m_wake;    // the flusher waits for work
  std::condition_variable m_synced;  // writers wait for the journal's flush
  std::unique_ptr<JournalFile> m_file;
  bool m_broken = false;        // a write or flush of m_file failed: it takes no more records
  bool m_replaced = false;      // the folder or m_file was replaced: dropped once flushed
  bool m_full = false;          // a record did not fit: retire as soon as possible
  size_t m_unflushedFiles = 0;  // files of journalled entries not flushed yet
  std::condition_variable m_caughtUp;  // writers wait for the flusher
  std::chrono::steady_clock::time_point m_makeAfter{};
  uint64_t m_written = 0;  // writes to the journal so far
  uint64_t m_durable = 0;  // every write up to this one is on the disk
  bool m_syncing = false;
  int m_unnamed = 0;                  // records written whose files are not named yet
  std::vector<EntryToName> m_toName;  // answered, in the order they were answered
  std::vector<std::string> m_naming;  // the ids of the entries the flusher names now
  std::vector<NamedEntry> m_toFlush;
  std::chrono::steady_clock::time_point m_oldest{};
  bool m_stop = false;
  bool m_ended = false;  // EndFlushers ran: no more records, no flusher
  std::unique_ptr<std::thread> m_flusher;
};

}  // namespace reportcourier

#endif  // AGENT_SPOOL_SPOOLJOURNAL_H_

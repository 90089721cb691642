#include "agent/spool/SpoolJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>

#include "agent/spool/JournalFile.h"
#include "agent/spool/SpoolFiles.h"

namespace reportcourier {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFlushBatch = 32;
// Writers wait while this many files of journalled entries (two for an entry with its explanation)
// are not flushed yet: when they come faster than the disk flushes their files, the journal would
// fill and every entry take the slower path without it. A waiting writer goes on as soon as a file
// is flushed, not after the flusher's whole batch, so that the waits of many writers stay short.
constexpr size_t kMaxUnflushedFiles = 256;
// How long a writer waits for the flusher before it takes the path without the journal.
constexpr auto kWaitForFlusherAtMost = std::chrono::milliseconds(500);
constexpr auto kFlushDelay = std::chrono::milliseconds(25);
// After a journal could not be made, entries take the path without it for this long.
constexpr auto kMakeAgainAfter = std::chrono::seconds(30);

// The names of the files of `batch` to flush, each explanation before its entry.
std::vector<std::string> NamesOf(const std::vector<NamedEntry>& batch) {
  std::vector<std::string> names;
  for (const NamedEntry& entry : batch) {
    if (!entry.named) continue;
    if (entry.withExplanation) names.push_back(entry.id + kExplanationTail);
    names.push_back(entry.id + ".json");
  }
  return names;
}

// Flushes the named files `names` in the folder open as `dir`, then the folder. An entry removed
// meanwhile needs no flush. `fileDone`, when set, is called once for each name, after its flush.
bool FlushNamed(int dir, const std::vector<std::string>& names,
                const std::function<void()>& fileDone = nullptr) {
  bool flushed = true;
  std::vector<std::unique_ptr<Fd>> files;
  for (const std::string& name : names) {
    auto file = std::make_unique<Fd>(
        openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file->ok()) {
      if (errno != ENOENT) flushed = false;
      if (fileDone) fileDone();
      continue;
    }
    // The write-back of the whole batch first: the blocks of all its files are allocated side by
    // side, and the first flush commits them together instead of one commit per file.
    sync_file_range(file->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files.push_back(std::move(file));
  }
  for (const auto& file : files) {
    if (fsync(file->get()) != 0) flushed = false;
    if (fileDone) fileDone();
  }
  return fsync(dir) == 0 && flushed;
}

// A journal whose last spool went, with the entries it still has to flush.
struct IdleJournal {
  std::unique_ptr<JournalFile> file;
  std::vector<NamedEntry> toFlush;
  Clock::time_point oldest{};
};

// Flushes what an idle journal still holds and removes it; one that cannot be flushed is closed
// as it is, for the recovery.
void Finish(IdleJournal idle) {
  if (idle.file->Owner() != getpid()) return;  // a forked child leaves its parent's alone
  if (idle.toFlush.empty() || FlushNamed(idle.file->dir(), NamesOf(idle.toFlush))) {
    idle.file->Remove();
  }
}

// Journals whose last spool went: kept open (and locked) for the next spool of the folder in this
// process, finished when the process exits.
class IdleJournals {
 public:
  static IdleJournals& Get() {
    // Never destroyed, so that it outlives every spool, also those destroyed at exit; in static
    // storage, so that nothing of it is left on the heap when the library is unloaded (Close has
    // emptied it by then).
    alignas(IdleJournals) static unsigned char storage[sizeof(IdleJournals)];
    static IdleJournals* idle = new (storage) IdleJournals;
    return *idle;
  }

  void Put(const std::string& folder, IdleJournal journal) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_registered && !m_closed) {
      m_registered = std::atexit([] { Get().Close(); }) == 0;
    }
    if (m_closed || !m_registered) {
      lock.unlock();
      Finish(std::move(journal));
      return;
    }
    IdleJournal earlier;
    if (auto it = m_journals.find(folder); it != m_journals.end()) earlier = std::move(it->second);
    m_journals[folder] = std::move(journal);
    lock.unlock();
    if (earlier.file != nullptr) Finish(std::move(earlier));
  }

  // The idle journal of `folder`; its file is null when there is none.
  IdleJournal Take(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    IdleJournal journal;
    if (auto it = m_journals.find(folder); it != m_journals.end()) {
      journal = std::move(it->second);
      m_journals.erase(it);
    }
    return journal;
  }

 private:
  void Close() {
    std::map<std::string, IdleJournal> journals;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
      journals.swap(m_journals);
    }
    for (auto& [folder, journal] : journals) Finish(std::move(journal));
  }

  std::mutex m_mutex;
  std::map<std::string, IdleJournal> m_journals;
  bool m_registered = false;
  bool m_closed = false;
};

}  // namespace

namespace {

// The journals of this process by folder, while a spool holds each.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<SpoolJournal>> all;
  static Registry& Get() {
    static Registry registry;
    return registry;
  }
};

// Made when the first flusher starts, so destroyed before the registry: ends every flusher before
// the code it runs goes, when the library is unloaded (the report courier's spool lives as long as
// the process) or the process exits.
struct FlushersEnd {
  ~FlushersEnd() { SpoolJournal::EndFlushers(); }
};

}  // namespace

std::shared_ptr<SpoolJournal> SpoolJournal::Of(const std::string& folder) {
  Registry& registry = Registry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<SpoolJournal> journal = registry.all[folder].lock();
  if (journal == nullptr || journal->m_owner != getpid()) {
    std::erase_if(registry.all, [](const auto& entry) { return entry.second.expired(); });
    journal = std::make_shared<SpoolJournal>(folder);
    registry.all[folder] = journal;
  }
  return journal;
}

void SpoolJournal::EndFlushers() {
  std::vector<std::shared_ptr<SpoolJournal>> live;
  {
    Registry& registry = Registry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [folder, weak] : registry.all) {
      std::shared_ptr<SpoolJournal> journal = weak.lock();
      if (journal != nullptr && journal->m_owner == getpid()) live.push_back(std::move(journal));
    }
  }
  for (const auto& journal : live) journal->EndFlusher();
}

void SpoolJournal::EndFlusher() {
  std::unique_ptr<std::thread> flusher;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_stop = true;
    flusher = std::move(m_flusher);
  }
  m_wake.notify_all();
  m_caughtUp.notify_all();
  if (flusher != nullptr) flusher->join();
  // Every entry is flushed and its record retired now: the journal is no longer needed.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file != nullptr && !m_broken && !m_file->HasRecords() && m_toFlush.empty() &&
      m_unnamed == 0) {
    m_file->Remove();
    m_file.reset();
  }
}

SpoolJournal::SpoolJournal(std::string folder) : m_folder(std::move(folder)), m_owner(getpid()) {}

SpoolJournal::~SpoolJournal() {
  if (getpid() != m_owner) {
    // A forked child: the thread and the journal are its parent's, left as they are.
    (void)m_flusher.release();
    (void)m_file.release();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_flusher != nullptr) m_flusher->join();
  if (m_file == nullptr) return;
  if (m_broken) return;  // closed as it is: the next recovery finds its records
  IdleJournals::Get().Put(m_folder, IdleJournal{std::move(m_file), std::move(m_toFlush), m_oldest});
}

bool SpoolJournal::Journal(int dir, const std::string& id, std::string_view entry,
                           std::string_view explanation) {
  if (getpid() != m_owner) return false;
  const size_t bytes = JournalRecordBytes(id, entry, explanation);
  if (bytes > kMaxJournalRecordBytes) return false;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_caughtUp.wait_for(lock, kWaitForFlusherAtMost, [this] {
        return m_stop || m_broken || m_unflushedFiles < kMaxUnflushedFiles;
      })) {
    return false;
  }
  if (!Usable(lock, dir)) return false;
  if (!m_file->Fits(bytes)) {
    m_full = true;  // retired as soon as every record in it is flushed
    m_wake.notify_one();
    return false;
  }
  if (!m_file->Append(id, entry, explanation)) {
    m_broken = true;
    return false;
  }
  const uint64_t mine = ++m_written;
  const size_t files = EntryFiles(!explanation.empty());
  ++m_unnamed;
  m_unflushedFiles += files;
  if (!WaitDurable(lock, mine)) {
    --m_unnamed;
    m_unflushedFiles -= files;
    return false;
  }
  // Counted and queued under the lock: the flusher names entries in the order they were counted,
  // so that its named count tells a reader which entries are named.
  if (!m_file->CountAnswered()) m_broken = true;  // readers give up waiting; nothing is lost
  m_toName.push_back(EntryToName{id, std::string(entry), std::string(explanation)});
  m_wake.notify_one();
  return true;
}

bool SpoolJournal::Usable(std::unique_lock<std::mutex>&, int dir) {
  if (m_ended) return false;  // the library or the process is going
  if (m_file != nullptr) {
    if (m_broken || m_replaced) return false;
    if (!m_file->IsIn(dir)) {
      // The folder was removed and made again, or the journal removed: the records in it are
      // flushed and it is dropped; the next entry makes a new one.
      m_replaced = true;
      m_wake.notify_one();
      return false;
    }
    return true;
  }
  if (Clock::now() < m_makeAfter) return false;
  IdleJournal idle = IdleJournals::Get().Take(m_folder);
  if (idle.file != nullptr && idle.file->Owner() == getpid() && idle.file->IsIn(dir)) {
    m_file = std::move(idle.file);
    m_toFlush = std::move(idle.toFlush);
    m_unflushedFiles = 0;
    for (const NamedEntry& entry : m_toFlush) m_unflushedFiles += EntryFiles(entry.withExplanation);
    m_oldest = idle.oldest;
  } else if (idle.file != nullptr) {
    Finish(std::move(idle));
  }
  if (m_file == nullptr) {
    cg::Status failed = cg::Status::Ok();
    m_file = JournalFile::Create(dir, &failed);
    if (m_file == nullptr) {
      m_makeAfter = Clock::now() + kMakeAgainAfter;
      return false;
    }
  }
  if (m_flusher == nullptr) {
    static FlushersEnd end;
    m_flusher = std::make_unique<std::thread>([this] { FlushLoop(); });
  }
  return true;
}

bool SpoolJournal::WaitDurable(std::unique_lock<std::mutex>& lock, uint64_t written) {
  while (m_durable < written) {
    if (m_syncing) {
      m_synced.wait(lock);
      continue;
    }
    if (m_broken) return false;
    m_syncing = true;
    const uint64_t covers = m_written;
    const int fd = m_file->fd();
    lock.unlock();
    const bool synced = fdatasync(fd) == 0;
    lock.lock();
    m_syncing = false;
    if (synced) {
      m_durable = std::max(m_durable, covers);
    } else {
      m_broken = true;  // what it held is recovered from it after the process ends
    }
    m_synced.notify_all();
  }
  return true;
}

void SpoolJournal::NameQueued(std::unique_lock<std::mutex>& lock) {
  while (!m_toName.empty()) {
    std::vector<EntryToName> batch;
    batch.swap(m_toName);
    for (const EntryToName& entry : batch) m_naming.push_back(entry.id);
    const int dir = m_file->dir();  // kept while entries are unnamed
    lock.unlock();
    std::vector<NamedEntry> named;
    named.reserve(batch.size());
    for (const EntryToName& entry : batch) {
      const bool ok = NameEntryFiles(dir, entry.id, entry.entry, entry.explanation, nullptr).ok();
      named.push_back(NamedEntry{entry.id, !entry.explanation.empty(), ok});
    }
    lock.lock();
    if (!m_file->CountNamed(batch.size())) m_broken = true;
    m_naming.clear();
    for (NamedEntry& entry : named) {
      // An entry whose files could not be named stays in the journal, which is kept as it is
      // for the recovery: answered, it must not be lost.
      if (!entry.named) m_broken = true;
      if (m_toFlush.empty()) m_oldest = Clock::now();
      m_toFlush.push_back(std::move(entry));
    }
    m_unnamed -= int(batch.size());
  }
}

std::vector<std::string> SpoolJournal::Unnamed(std::string* journalName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  journalName->clear();
  if (m_file == nullptr || getpid() != m_owner) return {};
  *journalName = m_file->Name();
  std::vector<std::string> ids = m_naming;
  for (const EntryToName& entry : m_toName) ids.push_back(entry.id);
  return ids;
}

bool SpoolJournal::FlushDue() const {
  if (!m_toName.empty()) return true;
  if (m_stop) return !m_toFlush.empty() || m_unnamed == 0;  // writers still naming: wait for them
  if (m_toFlush.size() >= kFlushBatch) return true;
  if ((m_full || m_replaced) && (!m_toFlush.empty() || m_unnamed == 0)) return true;
  return !m_toFlush.empty() && Clock::now() >= m_oldest + kFlushDelay;
}

void SpoolJournal::FlushLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    while (!FlushDue()) {
      if (m_toFlush.empty()) {
        m_wake.wait(lock);
      } else {
        m_wake.wait_until(lock, m_oldest + kFlushDelay);
      }
    }
    if (!m_toName.empty()) {
      // Named in bursts between the flushes: naming each entry as it comes, beside the flushes,
      // slowed many writers at once down.
      NameQueued(lock);
      continue;  // the flush waits for its batch or its delay as before
    }
    if (m_stop && !m_ended && !m_toFlush.empty() && !m_full && !m_replaced &&
        Clock::now() < m_oldest + kFlushDelay) {
      return;  // the last spool went: the entries are flushed with the journal's next use
    }
    std::vector<NamedEntry> batch;
    batch.swap(m_toFlush);
    const std::vector<std::string> names = NamesOf(batch);
    if (!batch.empty() && m_file != nullptr) {
      const int dir = m_file->dir();  // m_file is replaced by this thread only
      lock.unlock();
      const bool flushed = FlushNamed(dir, names, [this] {
        std::lock_guard<std::mutex> counting(m_mutex);
        --m_unflushedFiles;
        m_caughtUp.notify_one();
      });
      lock.lock();
      if (!flushed) m_broken = true;  // its records stay for the recovery
    }
    for (const NamedEntry& entry : batch) {
      if (!entry.named) m_unflushedFiles -= EntryFiles(entry.withExplanation);  // none to flush
    }
    bool settled = m_unnamed == 0 && m_toFlush.empty() && !m_syncing;
    if (settled && m_file != nullptr && !m_broken && m_file->HasRecords()) {
      // Every record written is flushed by itself now.
      if (m_file->Retire()) {
        WaitDurable(lock, ++m_written);
      } else {
        m_broken = true;
      }
    }
    if (settled) m_full = false;  // retired, or it never will be
    m_caughtUp.notify_all();
    settled = m_unnamed == 0 && m_toFlush.empty() && !m_syncing;  // writers came meanwhile?
    if (settled && m_replaced) {
      if (m_file != nullptr && !m_broken && !m_file->HasRecords()) m_file->Remove();
      m_file.reset();  // a journal with records left is closed as it is, for the recovery
      m_replaced = false;
      m_broken = false;
    }
    if (m_stop && m_unnamed == 0 && m_toFlush.empty()) return;
  }
}

}  // namespace reportcourier

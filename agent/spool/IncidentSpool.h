// CIncidentSpool: the folder in which the agent keeps every incident log it accepted until the
// management server has taken it (DIR/var/spool/incidents by default). ReportCourier.so writes
// into it, the framework's report operation writes into it, the uploader empties it, and
// `dlpagent incidents` reads it.
//
// Layout. One entry per log: "<id>.json", a JSON object
//   {"id": ..., "log_type": ..., "received": <seconds since 1970>, "source": "courier"|"framework",
//    "documents": [{"path": ..., "size": N, "copy": "<id>.d/0" or ""}, ...], "log_text": ...}
// and, when copies of attached documents were kept, the folder "<id>.d" with one file per copy;
// when the scan behind the log was explained, "<id>.explain.json" beside it holds the engine's
// explanation (the log itself stays as the module packed it).
// Ids are "YYYYMMDDTHHMMSSZ-" + 16 hexadecimal digits (the microseconds, a sequence number of the
// writing process, random digits), so names sort by arrival.
//
// Durability. An entry that Add reported is on the disk whatever happens to the process or the
// machine afterwards, a reader sees an entry whole or not at all, and a reader that goes through
// this class finds the entry under its name once Add answered. Two paths lead there:
// - The journal (entries without document copies): the entry's bytes and its explanation's are
//   appended as one record to this process's journal in the folder (".<pid>-<random>.journal",
//   hidden from List), made durable with one fdatasync shared by the writers of concurrent calls,
//   and Add answers. The journal's flusher thread then writes both files under temporary names
//   (".<id>.json.tmp") and renames them without a flush, the explanation first, in the order the
//   writers were answered, and counts them named in the journal; List, Read, ReadExplanation,
//   Remove and KeepExplanation first wait while a journal's named count is behind its answered
//   count (SpoolJournal.h; List takes this process's own entries still to be named from its
//   journal instead of waiting for them), so that only a program reading the folder itself can
//   miss an entry for that moment. The flusher flushes the named files and the folder in batches a
//   few milliseconds later and then retires their records. A journal whose process is gone is
//   recovered by CleanLeftovers, and by a reader that finds entries it never named: every entry of
//   its unretired records that is missing or not whole is written again (after a crash of the
//   machine, an entry named within the last few dozen milliseconds may be found empty or cut
//   short until then: the host recovers before it takes calls, and Read reports such an entry as
//   broken, never as another). An entry that a sink delivered and removed shortly before a crash
//   may so come back and be delivered again (delivery is at least once).
// - Without the journal (entries with document copies, a record too large for it, a full or
//   failing journal): an entry is written to its temporary name, flushed (fsync), renamed to its
//   final name, and the folder is flushed; document copies are made the same way in "<id>.d.tmp"
//   before the entry exists. Writers of one process that rename at about the same time share the
//   folder's flush (each still waits for a flush that began after its rename).
// Leftovers of a writer that died (temporary names, copy folders without an entry) are removed by
// CleanLeftovers once they are older than a few minutes.
//
// The folder is created with mode 0700 and every file with 0600. Entries are read through
// O_NOFOLLOW and must be regular files. Log texts are kept byte for byte.
//
// Thread-safe and safe across processes: writers never share a name, and a removal of an entry
// that is already gone is not an error.
#ifndef AGENT_SPOOL_INCIDENTSPOOL_H_
#define AGENT_SPOOL_INCIDENTSPOOL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace reportcourier {

// A log text (or a log type) longer than this is refused.
inline constexpr size_t kMaxSpoolLogBytes = 16 * 1024 * 1024;
// An entry file longer than this is not read (a log at its limit, escaped, fits).
inline constexpr size_t kMaxSpoolEntryBytes = 6 * kMaxSpoolLogBytes + 65536;
// At most this many documents per entry.
inline constexpr size_t kMaxSpoolDocuments = 1024;

// A document that belongs to a log, as the writer hands it in.
struct DocumentToKeep {
  std::string path;       // UTF-8
  bool keepCopy = false;  // copy its content into the spool now (a temporary file of the module)
};

struct SpoolDocument {
  std::string path;
  uint64_t size = 0;  // at the time the entry was written; 0 when the file was not found
  std::string copy;   // relative to the spool folder; "" when no copy was kept
};

struct SpoolEntry {
  std::string id;
  std::string logType;
  int64_t received = 0;
  std::string source;
  std::vector<SpoolDocument> documents;
  std::string logText;
};

// "YYYYMMDDTHHMMSSZ-" + 16 hexadecimal digits; anything else is not an entry's id.
bool IsIncidentId(std::string_view text);

// The flushes of one spool folder, shared by the writers of concurrent calls.
class FolderFlushes;
// The journal of one spool folder in this process, shared the same way.
class SpoolJournal;

class CIncidentSpool {
 public:
  // A copy of a document larger than this is not kept (its path and size still are).
  static constexpr uint64_t kDefaultMaxCopyBytes = 64ull * 1024 * 1024;

  explicit CIncidentSpool(std::string folder, uint64_t maxCopyBytes = kDefaultMaxCopyBytes);
  ~CIncidentSpool();

  const std::string& Folder() const { return m_folder; }

  // Writes one entry durably (see above) and answers its id; a non-empty `explanation` (a JSON
  // text of at most kMaxSpoolLogBytes) is kept beside it in the same write, so that both are on
  // the disk when Add answers and a reader that finds the entry finds its explanation. Errors:
  // limit exceeded for a text over the limits ("the log is too large", "the explanation is too
  // large") or too many documents, an I/O error when the folder or the entry cannot be written;
  // nothing of the entry is left visible then.
  cg::Result<std::string> Add(std::string_view logType, std::string_view logText,
                              std::string_view source, const std::vector<DocumentToKeep>& documents,
                              std::string_view explanation = {});

  // The ids of the entries, oldest first.
  std::vector<std::string> List() const;
  // Reads one entry. Errors: invalid argument for a text that is not an id ("not an incident
  // id"), not found for an entry that is not there ("no such incident"), corrupt for a broken
  // one ("the entry is broken"), limit exceeded or an I/O error for one that cannot be read.
  cg::Result<SpoolEntry> Read(const std::string& id) const;
  // Removes an entry and its copies. Answers true when it is gone (also when it was gone already);
  // false for an id that is not an entry's id or a file that cannot be removed.
  bool Remove(const std::string& id);
  // Keeps `explanation` (a JSON text of at most kMaxSpoolLogBytes) beside entry `id`, written
  // durably as the entry is. Errors: invalid argument for a text that is not an id, limit exceeded
  // for a text over the limit, an I/O error when it cannot be written.
  cg::Status KeepExplanation(const std::string& id, std::string_view explanation);
  // The explanation kept beside entry `id`; not found ("no explanation was kept with this
  // incident") when there is none, the errors of Read otherwise.
  cg::Result<std::string> ReadExplanation(const std::string& id) const;

  // Recovers the journals of writers that are gone (whatever their age), then removes the
  // leftovers of writers that died, older than `minAgeSeconds`. Safe while other processes write
  // to the folder or recover it too.
  void CleanLeftovers(int64_t minAgeSeconds) const;

  // The documents a log names: the paths of its "file_postions" field, in order.
  static std::vector<std::string> DocumentsOfLog(std::string_view logText);

 private:
  cg::Status CopyDocuments(int spool, const std::string& id,
                           const std::vector<DocumentToKeep>& documents,
                           std::vector<SpoolDocument>* kept);
  // The folder open for reading, made first when it is missing; -1 with *failed set otherwise.
  int OpenFolder(cg::Status* failed) const;

  std::string m_folder;
  uint64_t m_maxCopyBytes;
  std::shared_ptr<FolderFlushes> m_flushes;  // shared with the other spools on the folder
  std::shared_ptr<SpoolJournal> m_journal;   // likewise
};

}  // namespace reportcourier

#endif  // AGENT_SPOOL_INCIDENTSPOOL_H_

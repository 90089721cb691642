// CGrantStore: the grants of released files, kept in one SQLite database per agent tree
// (STATE/sendtally/grants.db).
//
// A grant lets one user (staff id) send one file (its three MD5 keys) a number of times, until an
// optional last day. Each grant is one row; a user has at most one grant per file, so adding a
// grant again replaces its count and day. A used-up grant stays listed with 0 uses left until it
// is revoked.
//
// The database runs in WAL mode with full synchronisation, so a process that dies in the middle of
// an update leaves the last committed state behind, and readers never wait for a writer. Taking a
// use off is one conditional UPDATE (... WHERE remaining > 0), so of two threads or processes
// consuming the last use exactly one succeeds. Every value reaches SQL as a bound parameter.
//
// Days are local calendar days "YYYY-MM-DD"; a grant is valid through its last day.
//
// Thread use: one object serves one thread at a time; open one per thread (or pool them). Several
// objects, in any processes, may use one database at once; a busy database is waited for up to
// five seconds.
#ifndef SENDTALLY_GRANTSTORE_H_
#define SENDTALLY_GRANTSTORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

struct sqlite3;

namespace sendtally {

// The three keys of a file: MD5 of bytes 0-1023, 1024-65535 and 65536 to the end (each 32
// lower-case hexadecimal characters, or empty when the file has no bytes there).
struct SendKeys {
  std::string key1k;
  std::string key63k;
  std::string keyRemain;
};

struct Grant {
  int64_t id = 0;  // assigned by the store
  int64_t staffId = -1;
  SendKeys keys;
  int32_t remaining = 0;  // uses left
  std::string lastDay;    // "YYYY-MM-DD", empty: no expiry
  std::string fileName;   // what the administrator named, for the listing only
  std::string created;    // "YYYY-MM-DD HH:MM:SS" UTC, set by the store
  bool expired = false;   // set by List: the last day has passed
};

inline constexpr int32_t kExpiredGrant = -1;
inline constexpr int32_t kMaxGrantUses = 1000000;

class CGrantStore {
 public:
  // Opens the database at `path`, creating it (and its folder, mode 0700) when missing. Answers
  // why when it cannot be opened or prepared.
  static cg::Result<std::unique_ptr<CGrantStore>> Open(const std::string& path);
  ~CGrantStore();
  CGrantStore(const CGrantStore&) = delete;
  CGrantStore& operator=(const CGrantStore&) = delete;

  // The uses left of the user's grant of the file: 1 or more; kExpiredGrant when its last day has
  // passed; 0 when there is none, it is used up, or the database cannot answer.
  int32_t RemainingUses(int64_t staffId, const SendKeys& keys);

  // Takes one use off the user's valid (not expired, not used-up) grant of the file. True when a
  // use was taken.
  bool TakeOneUse(int64_t staffId, const SendKeys& keys);

  // Adds the grant, or replaces the count, last day and file name of the user's grant of the same
  // file. REQUIRES: staffId >= 0, 1 <= remaining <= kMaxGrantUses, keys.key1k not empty, lastDay
  // empty or a valid day. Answers invalid argument otherwise, or the database's reason.
  cg::Status Put(const Grant& grant);

  // All grants (of one user when `staffId` is given), by id; the database's reason on failure.
  cg::Result<std::vector<Grant>> List(std::optional<int64_t> staffId);

  // Removes the user's grant of the file, or the grant with the id. Answers how many were removed
  // (0 or 1), or the database's reason on failure.
  cg::Result<int> Revoke(int64_t staffId, const SendKeys& keys);
  cg::Result<int> RevokeById(int64_t id);

  // The journal mode in force ("wal"), for checks.
  std::string JournalMode();

 private:
  explicit CGrantStore(sqlite3* db) : m_pDb(db) {}
  sqlite3* m_pDb;
};

// True for a real calendar day written "YYYY-MM-DD" (years 1970 to 9999).
bool IsValidDay(std::string_view day);

// The database of the agent tree at `agentRoot` (no final separator): the platform's state folder
// when the platform's configuration belongs to that tree, else ROOT/var; then
// "sendtally/grants.db".
std::string GrantDatabasePath(const std::string& agentRoot);

}  // namespace sendtally

#endif  // SENDTALLY_GRANTSTORE_H_

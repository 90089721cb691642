/*
 * Keeps per-user, per-file send allowances in one SQLite table and counts them down as they are
 * used. Open prepares the connection and the table, and the store then owns that connection until
 * it is destroyed. Each query goes through a short-lived Statement that is prepared, bound,
 * stepped and finalised within one call, so no statement outlives the method that made it. The
 * lookups and the removal by file share one match condition, and reading, taking and listing share
 * one expiry condition, so they agree on which row is meant and when it lapses.
 */
#include "GrantStore.h"

#include <sqlite3.h>

#include <cstdio>

#include "platform/Config.h"
#include "platform/Paths.h"

namespace sendtally {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Runs at every Open and leaves an existing table as it is, so editing a column here does not
// change databases already on disk. The UNIQUE constraint is also the conflict target Put names;
// without it that statement would not prepare.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS grants ("
    " id INTEGER PRIMARY KEY,"
    " staff_id INTEGER NOT NULL,"
    " key_1k TEXT NOT NULL,"
    " key_63k TEXT NOT NULL,"
    " key_remain TEXT NOT NULL,"
    " remaining INTEGER NOT NULL CHECK (remaining >= 0),"
    " last_day TEXT,"
    " file_name TEXT NOT NULL DEFAULT '',"
    " created TEXT NOT NULL DEFAULT (datetime('now')),"
    " UNIQUE (staff_id, key_1k, key_63k, key_remain))";

// The grant of one user for one file; ?1 staff id, ?2..?4 the keys.
constexpr const char* kMatch = "staff_id = ?1 AND key_1k = ?2 AND key_63k = ?3 AND key_remain = ?4";
// A grant whose last day is today or later (or that has none).
constexpr const char* kNotExpired = "(last_day IS NULL OR last_day >= date('now', 'localtime'))";

// One prepared statement, finalised when it goes.
class Statement {
 public:
  // A failed prepare leaves a null statement, so callers test ok() before they bind or step.
  // Finalising null does nothing, which lets the destructor run either way.
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_pStmt, nullptr) != SQLITE_OK) {
      m_pStmt = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(m_pStmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return m_pStmt != nullptr; }
  sqlite3_stmt* get() const { return m_pStmt; }
  bool Bind(int index, int64_t value) {
    return sqlite3_bind_int64(m_pStmt, index, value) == SQLITE_OK;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call. An empty
  // std::string binds as '' rather than NULL, which lets a file with an empty later key still
  // match by equality.
  bool Bind(int index, std::string_view text) {
    return sqlite3_bind_text(m_pStmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  // Fills ?1 to ?4 in the order kMatch expects; a statement with more parameters numbers them from
  // ?5.
  bool BindKeys(int64_t staffId, const SendKeys& keys) {
    return Bind(1, staffId) && Bind(2, keys.key1k) && Bind(3, keys.key63k) &&
           Bind(4, keys.keyRemain);
  }
  int Step() { return sqlite3_step(m_pStmt); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_pStmt, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         size_t(sqlite3_column_bytes(m_pStmt, column)));
  }

 private:
  sqlite3_stmt* m_pStmt = nullptr;
};

std::string DbError(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// SQLite allocates the message, so it is copied into *error before being freed.
bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error != nullptr) *error = message != nullptr ? message : DbError(db);
  sqlite3_free(message);
  return false;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool IsValidDay(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  // Answers -1 when a character is not a digit, which the range checks below then reject.
  auto number = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (day[i] < '0' || day[i] > '9') return -1;
      value = value * 10 + (day[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), dayOfMonth = number(8, 2);
  if (year < 1970 || month < 1 || month > 12 || dayOfMonth < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // For "2024-02-30" this gives 28 + 1 = 29, so day 30 is refused; 2100 is no leap year, so its
  // February ends at 28. The fixed-width form matters beyond input checking: kNotExpired compares
  // days as text, which follows calendar order only when each part is zero-padded.
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return dayOfMonth <= last;
}

std::string GrantDatabasePath(const std::string& agentRoot) {
  const cg::platform::PlatformConfig& platform = cg::platform::Config();
  // Final separators go first because the comparison below is by exact text; a lone "/" is kept.
  std::string root = agentRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string state =
      platform.agentRoot == root ? platform.stateDir : cg::platform::JoinPath(root, "var");
  return cg::platform::JoinPath(state, "sendtally/grants.db");
}

cg::Result<std::unique_ptr<CGrantStore>> CGrantStore::Open(const std::string& path) {
  const std::string folder = cg::platform::DirName(path);
  if (!folder.empty() && !cg::platform::MakeDirs(folder, 0700)) {
    return cg::Status::IoError("cannot create the folder " + folder);
  }
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a connection, so its message is read first and the
    // connection is then closed.
    cg::Status failed = cg::Status::IoError("cannot open " + path + ": " + DbError(db));
    sqlite3_close(db);
    return failed;
  }
  // From here the store closes the connection, also on the early return below.
  std::unique_ptr<CGrantStore> store(new CGrantStore(db));
  // Set before the first statements, so that preparing the database also waits for another
  // process's lock.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // WAL survives a crash mid-update and lets readers go on while one process writes.
  std::string error;
  if (!Exec(db, "PRAGMA journal_mode = WAL", &error) ||
      !Exec(db, "PRAGMA synchronous = FULL", &error) || !Exec(db, kSchema, &error)) {
    return cg::Status::IoError("cannot prepare " + path + ": " + error);
  }
  return store;
}

CGrantStore::~CGrantStore() { sqlite3_close(m_pDb); }

int32_t CGrantStore::RemainingUses(int64_t staffId, const SendKeys& keys) {
  // Expiry is tested before the count, so an expired grant answers -1 whether it has 3 uses left
  // or 0. The literal must stay equal to kExpiredGrant.
  Statement query(m_pDb, std::string("SELECT CASE WHEN ") + kNotExpired +
                             " THEN remaining ELSE -1 END FROM grants WHERE " + kMatch);
  if (!query.ok() || !query.BindKeys(staffId, keys) || query.Step() != SQLITE_ROW) return 0;
  // Read as 64 bits so that an oversized count meets the range check below before it is narrowed.
  const int64_t uses = sqlite3_column_int64(query.get(), 0);
  if (uses == kExpiredGrant) return kExpiredGrant;
  return uses > 0 && uses <= kMaxGrantUses ? int32_t(uses) : 0;
}

bool CGrantStore::TakeOneUse(int64_t staffId, const SendKeys& keys) {
  // One conditional update in one write transaction, which holds the database's write lock from
  // its start: the test of what is left and the decrement cannot be split by another writer, in
  // this process or another, and a use is taken only when the commit went through.
  if (!Exec(m_pDb, "BEGIN IMMEDIATE", nullptr)) return false;
  bool taken = false;
  {
    // The inner block finalises the update before the transaction is committed or rolled back.
    Statement update(m_pDb, std::string("UPDATE grants SET remaining = remaining - 1 WHERE ") +
                                kMatch + " AND remaining > 0 AND " + kNotExpired);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so only the change count tells a
    // taken use from a missing, used-up or expired grant.
    taken = update.ok() && update.BindKeys(staffId, keys) && update.Step() == SQLITE_DONE &&
            sqlite3_changes(m_pDb) == 1;
  }
  if (taken && Exec(m_pDb, "COMMIT", nullptr)) return true;
  // Also reached when COMMIT fails; a transaction left open would make the next BEGIN fail.
  Exec(m_pDb, "ROLLBACK", nullptr);
  return false;
}

cg::Status CGrantStore::Put(const Grant& grant) {
  if (grant.staffId < 0) return cg::Status::InvalidArgument("the staff id must be 0 or more");
  if (grant.remaining < 1 || grant.remaining > kMaxGrantUses) {
    return cg::Status::InvalidArgument("the count must be 1 to " + std::to_string(kMaxGrantUses));
  }
  if (grant.keys.key1k.empty())
    return cg::Status::InvalidArgument("an empty file cannot be released");
  if (!grant.lastDay.empty() && !IsValidDay(grant.lastDay)) {
    return cg::Status::InvalidArgument("the day must be a calendar day written YYYY-MM-DD");
  }
  // On conflict the row keeps its id and creation time, and the count is replaced, not added: 2
  // uses left and a new grant of 5 give 5.
  Statement put(m_pDb,
                "INSERT INTO grants (staff_id, key_1k, key_63k, key_remain, remaining, last_day, "
                "file_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                "ON CONFLICT (staff_id, key_1k, key_63k, key_remain) DO UPDATE SET "
                "remaining = excluded.remaining, last_day = excluded.last_day, "
                "file_name = excluded.file_name");
  bool bound = put.ok() && put.BindKeys(grant.staffId, grant.keys) &&
               put.Bind(5, int64_t(grant.remaining)) && put.Bind(7, grant.fileName);
  if (bound) {
    // No expiry must be stored as NULL: an empty string sorts before any date, so kNotExpired
    // would treat it as expired.
    bound = grant.lastDay.empty() ? sqlite3_bind_null(put.get(), 6) == SQLITE_OK
                                  : put.Bind(6, grant.lastDay);
  }
  if (!bound || put.Step() != SQLITE_DONE) return cg::Status::IoError(DbError(m_pDb));
  return cg::Status::Ok();
}

cg::Result<std::vector<Grant>> CGrantStore::List(std::optional<int64_t> staffId) {
  std::vector<Grant> grants;
  // kNotExpired carries its own parentheses, so NOT covers both halves and a grant without a last
  // day reads as not expired.
  std::string sql = std::string(
                        "SELECT id, staff_id, key_1k, key_63k, key_remain, remaining, "
                        "IFNULL(last_day, ''), file_name, created, NOT ") +
                    kNotExpired + " FROM grants";
  if (staffId) sql += " WHERE staff_id = ?1";
  sql += " ORDER BY id";
  Statement list(m_pDb, sql);
  if (!list.ok() || (staffId && !list.Bind(1, *staffId)))
    return cg::Status::IoError(DbError(m_pDb));
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    Grant g;
    g.id = sqlite3_column_int64(list.get(), 0);
    g.staffId = sqlite3_column_int64(list.get(), 1);
    g.keys = {list.Text(2), list.Text(3), list.Text(4)};
    g.remaining = int32_t(sqlite3_column_int64(list.get(), 5));
    g.lastDay = list.Text(6);
    g.fileName = list.Text(7);
    g.created = list.Text(8);
    g.expired = sqlite3_column_int(list.get(), 9) != 0;
    grants.push_back(std::move(g));
  }
  // The loop stops at any result other than a row; an error part-way discards the rows gathered so
  // far instead of passing off a short list as complete.
  if (rc != SQLITE_DONE) return cg::Status::IoError(DbError(m_pDb));
  return grants;
}

cg::Result<int> CGrantStore::Revoke(int64_t staffId, const SendKeys& keys) {
  Statement remove(m_pDb, std::string("DELETE FROM grants WHERE ") + kMatch);
  if (!remove.ok() || !remove.BindKeys(staffId, keys) || remove.Step() != SQLITE_DONE) {
    return cg::Status::IoError(DbError(m_pDb));
  }
  // Matching nothing is a success that answers 0; the UNIQUE constraint keeps the count from
  // exceeding 1.
  return sqlite3_changes(m_pDb);
}

cg::Result<int> CGrantStore::RevokeById(int64_t id) {
  Statement remove(m_pDb, "DELETE FROM grants WHERE id = ?1");
  if (!remove.ok() || !remove.Bind(1, id) || remove.Step() != SQLITE_DONE) {
    return cg::Status::IoError(DbError(m_pDb));
  }
  return sqlite3_changes(m_pDb);
}

std::string CGrantStore::JournalMode() {
  Statement mode(m_pDb, "PRAGMA journal_mode");
  return mode.ok() && mode.Step() == SQLITE_ROW ? mode.Text(0) : std::string();
}

}  // namespace sendtally

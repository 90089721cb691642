// SendTally.so through its two exports, as the ledger calls them, and the grant store under them:
// counts, expiry, one use at a time across threads and processes, hostile keys, a writer that
// dies mid-update.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GrantStore.h"
#include "sendtally/SendTallyExports.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "tests/testutil/TempDir.h"

// Checks the exported functions against a real grant database in a temporary agent root. Tree
// loads the library once for the whole process, and the fixture opens its own CGrantStore on the
// same database file and revokes what earlier tests left. Put writes a grant through the store,
// while Get and Update go through the library, so the two sides meet only in the database. The
// races use threads and spawned consumer processes, and the tests at the end exercise the store
// and the day check directly.
extern char** environ;

namespace sendtally {
namespace {

// One agent root for the process: the library reads it once.
struct Tree {
  cg::testing::TempDir dir;
  void* library = nullptr;
  PFuncGetSendCountEx get = nullptr;
  PFuncUpdateItemEx update = nullptr;
  std::string libraryPath;
  std::string database;

  // The root has to be in the environment before dlopen, because the library reads it once.
  // CG_TREE must be set by whoever runs the test. A failed load leaves both function pointers
  // null, which SetUp reports.
  Tree() {
    setenv("CG_AGENT_ROOT", dir.path().c_str(), 1);
    cg::platform::ReloadConfigForTesting();
    libraryPath = std::string(std::getenv("CG_TREE")) + "/dlp/x86/SendTally.so";
    library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
      get = reinterpret_cast<PFuncGetSendCountEx>(dlsym(library, kGetSendCountExport));
      update = reinterpret_cast<PFuncUpdateItemEx>(dlsym(library, kUpdateItemExport));
    }
    // Worked out from the same root the library uses, so the tests' store and the library open the
    // same file.
    database = GrantDatabasePath(dir.path());
  }
};

Tree& TheTree() {
  static Tree* tree = new Tree;  // the library keeps using the root until exit
  return *tree;
}

const SendKeys kKeys{std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')};
// The second and third keys may be empty, but not all three: the store refuses a grant whose keys
// are all blank.
const SendKeys kShortFileKeys{std::string(32, 'd'), "", ""};

// Gives the local calendar day, moved by whole days of 86400 seconds. The text takes 10 characters
// and a terminator, which fits the 16 bytes.
std::string LocalDay(int offsetDays) {
  time_t t = time(nullptr) + offsetDays * 86400;
  struct tm local;
  localtime_r(&t, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// How many grants a revoke removed, or -1 when it failed.
int CountOrMinusOne(const cg::Result<int>& removed) { return removed.ok() ? *removed : -1; }

class SendTallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree& tree = TheTree();
    ASSERT_NE(tree.get, nullptr) << dlerror();
    ASSERT_NE(tree.update, nullptr);
    cg::Result<std::unique_ptr<CGrantStore>> opened = CGrantStore::Open(tree.database);
    ASSERT_TRUE(opened.ok()) << opened.status().ToString();
    store_ = std::move(*opened);
    // Asking without a user lists the grants of all users, so leftovers are cleared whoever they
    // belonged to.
    cg::Result<std::vector<Grant>> all = store_->List(std::nullopt);
    ASSERT_TRUE(all.ok()) << all.status().ToString();
    for (const Grant& g : *all) (void)store_->RevokeById(g.id);
  }
  // A failed ASSERT here returns from Put, not from the test that called it. The test is marked as
  // failed but goes on.
  void Put(int64_t staff, const SendKeys& keys, int32_t count, const std::string& day = "") {
    Grant g;
    g.staffId = staff;
    g.keys = keys;
    g.remaining = count;
    g.lastDay = day;
    const cg::Status put = store_->Put(g);
    ASSERT_TRUE(put.ok()) << put.ToString();
  }
  // The store's grants (of one user) in *grants; false when the database cannot list them.
  bool ListInto(std::optional<int64_t> staff, std::vector<Grant>* grants) {
    // ASSERT works only in functions that return void, so this one returns a bool for the caller
    // to assert. On failure *grants keeps what it held before.
    cg::Result<std::vector<Grant>> listed = store_->List(staff);
    if (listed.ok()) *grants = std::move(*listed);
    return listed.ok();
  }
  int32_t Get(int64_t staff, const SendKeys& keys) {
    return TheTree().get(staff, 0, keys.key1k.data(), uint32_t(keys.key1k.size()),
                         keys.key63k.data(), uint32_t(keys.key63k.size()), keys.keyRemain.data(),
                         uint32_t(keys.keyRemain.size()));
  }
  int32_t Update(int64_t staff, const SendKeys& keys) {
    return TheTree().update(staff, 0, keys.key1k.data(), uint32_t(keys.key1k.size()),
                            keys.key63k.data(), uint32_t(keys.key63k.size()), keys.keyRemain.data(),
                            uint32_t(keys.keyRemain.size()));
  }

  std::unique_ptr<CGrantStore> store_;
};

TEST_F(SendTallyTest, UsesAreCountedPerUserAndFile) {
  Put(1001, kKeys, 3);
  Put(1001, kShortFileKeys, 1);
  EXPECT_EQ(Get(1001, kKeys), 3);
  // The answer is 1 when a use was taken and 0 when there was none to take; it is not the number
  // left.
  EXPECT_EQ(Update(1001, kKeys), 1);
  EXPECT_EQ(Get(1001, kKeys), 2);
  EXPECT_EQ(Get(1001, kShortFileKeys), 1);  // empty keys pass length 0
  EXPECT_EQ(Get(1002, kKeys), 0);           // another user
  EXPECT_EQ(Update(1002, kKeys), 0);
  // Just the last key differs from the grant's, and that is enough to make it another file.
  EXPECT_EQ(Get(1001, {kKeys.key1k, kKeys.key63k, ""}), 0);  // another file
  EXPECT_EQ(Get(-1, kKeys), 0);

  EXPECT_EQ(Update(1001, kShortFileKeys), 1);
  EXPECT_EQ(Get(1001, kShortFileKeys), 0);  // used up
  EXPECT_EQ(Update(1001, kShortFileKeys), 0);
  std::vector<Grant> grants;
  ASSERT_TRUE(ListInto(1001, &grants));
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[1].remaining, 0);  // a used-up grant stays listed
}

TEST_F(SendTallyTest, GrantIsValidThroughItsLastDay) {
  struct Case {
    const char* name;
    std::string day;
    // What Get must answer: the 2 uses left, or -1 for a grant past its day. A grant that does not
    // exist gives 0, so the two can be told apart.
    int32_t count;
    int32_t update;
  } cases[] = {
      {"no last day", "", 2, 1},
      {"last day today", LocalDay(0), 2, 1},
      {"last day tomorrow", LocalDay(1), 2, 1},
      {"last day yesterday", LocalDay(-1), -1, 0},
      {"long past", "2001-01-01", -1, 0},
  };
  for (const auto& c : cases) {
    Put(1001, kKeys, 2, c.day);  // replaces the grant of the case before
    // Get has to come first, because a successful Update would already have lowered the count from
    // 2 to 1.
    EXPECT_EQ(Get(1001, kKeys), c.count) << c.name;
    EXPECT_EQ(Update(1001, kKeys), c.update) << c.name;
  }
}

TEST_F(SendTallyTest, HostileOrMalformedKeysFindNothingAndChangeNothing) {
  Put(1001, kKeys, 3);
  const std::string quote = "' OR '1'='1";
  const std::string tooLong(65, 'a');
  struct Case {
    const char* name;
    // Pointer and length are kept apart so that a case can make them disagree, such as a null
    // pointer with length 32, or 31 characters of a 32-character key that must not match as a
    // prefix.
    const char* k1;
    uint32_t l1;
  } cases[] = {
      {"SQL in the key", quote.c_str(), uint32_t(quote.size())},
      {"key longer than any digest", tooLong.c_str(), uint32_t(tooLong.size())},
      {"missing pointer with a length", nullptr, 32},
      {"empty first key", "", 0},
      {"key cut short", kKeys.key1k.c_str(), 31},
  };
  for (const auto& c : cases) {
    // Calls the export directly, since the Get helper takes strings and could not pass a null
    // pointer.
    EXPECT_EQ(
        TheTree().get(1001, 0, c.k1, c.l1, kKeys.key63k.data(), 32, kKeys.keyRemain.data(), 32), 0)
        << c.name;
    EXPECT_EQ(
        TheTree().update(1001, 0, c.k1, c.l1, kKeys.key63k.data(), 32, kKeys.keyRemain.data(), 32),
        0)
        << c.name;
  }
  // The count is still 3, so none of the refused updates took a use from the real grant.
  EXPECT_EQ(Get(1001, kKeys), 3);
}

TEST_F(SendTallyTest, ThreadsTakeExactlyTheUsesThereAre) {
  Put(1001, kKeys, 5);
  // Holds the threads back until all 16 exist, so that their updates overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (Update(1001, kKeys) == 1) ++taken;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // With 16 attempts on 5 uses, 5 must answer 1 and 11 must get nothing. A read and a write that
  // were not one step would let more through.
  EXPECT_EQ(taken.load(), 5);
  EXPECT_EQ(Get(1001, kKeys), 0);
}

TEST_F(SendTallyTest, TwoHostsRacingForTheLastUseOneWins) {
  Put(1001, kKeys, 1);
  const std::string go = TheTree().dir.Sub("go");
  std::vector<pid_t> hosts;
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> args = {SENDTALLY_CONSUMER, TheTree().libraryPath, "1001", kKeys.key1k,
                                     kKeys.key63k,       kKeys.keyRemain,       go};
    // These pointers lead into args, so args has to stay alive and unchanged until posix_spawn has
    // returned. The list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ hands on the CG_AGENT_ROOT that Tree set, which makes the hosts open this
    // test's database.
    ASSERT_EQ(posix_spawn(&pid, SENDTALLY_CONSUMER, nullptr, nullptr, argv.data(), environ), 0);
    hosts.push_back(pid);
  }
  usleep(100000);  // every host has loaded the library and waits
  // The hosts look only for the file's existence, checking about every 500 microseconds for up to
  // 10000 rounds, roughly 5 seconds.
  std::ofstream(go) << "go";
  int winners = 0, losers = 0;
  for (pid_t pid : hosts) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A host exits with 10 plus the answer, so 11 took the use and 10 did not. Its setup errors
    // exit with 2 to 4 and count as neither, which makes the totals below fail.
    if (WEXITSTATUS(status) == 11) ++winners;
    if (WEXITSTATUS(status) == 10) ++losers;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(losers, 5);
  EXPECT_EQ(Get(1001, kKeys), 0);
}

TEST_F(SendTallyTest, WriterThatDiesMidUpdateLeavesTheCommittedState) {
  Put(1001, kKeys, 3);
  const std::string database = TheTree().database;
  pid_t child = fork();
  if (child == 0) {
    // The child opens a connection of its own, because an SQLite connection must not be used
    // across a fork.
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) _exit(1);
    // BEGIN IMMEDIATE takes the write lock at once. If the uncommitted change became visible, Get
    // would answer 0 instead of 3 afterwards.
    sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE grants SET remaining = 0;", nullptr, nullptr,
                 nullptr);
    kill(getpid(), SIGKILL);  // dies holding the write lock, the change not committed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that could not open the database leaves through _exit(1) and fails here, so the test
  // cannot pass without the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Get(1001, kKeys), 3);
  EXPECT_EQ(Update(1001, kKeys), 1);  // the lock went with the writer
  EXPECT_EQ(Get(1001, kKeys), 2);
  EXPECT_EQ(store_->JournalMode(), "wal");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  // The statement has to be finalized first: sqlite3_close refuses to close a connection that
  // still has one open.
  sqlite3_finalize(check);
  sqlite3_close(db);
}

TEST_F(SendTallyTest, GrantsAreReplacedListedAndRevoked) {
  // The first grant has a last day and its replacement has none, so the empty lastDay below shows
  // that the whole grant was replaced and not just its count.
  Put(1001, kKeys, 3, "2099-12-31");
  Put(1001, kKeys, 7);  // the same user and file: replaced
  Put(2002, kKeys, 1);
  std::vector<Grant> grants;
  ASSERT_TRUE(ListInto(std::nullopt, &grants));
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].staffId, 1001);
  EXPECT_EQ(grants[0].remaining, 7);
  EXPECT_EQ(grants[0].lastDay, "");
  ASSERT_TRUE(ListInto(2002, &grants));
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(CountOrMinusOne(store_->Revoke(2002, kKeys)), 1);
  // Revoking a grant that is already gone succeeds with 0 removed; it is not an error.
  EXPECT_EQ(CountOrMinusOne(store_->Revoke(2002, kKeys)), 0);
  ASSERT_TRUE(ListInto(std::nullopt, &grants));
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(CountOrMinusOne(store_->RevokeById(grants[0].id)), 1);
  EXPECT_EQ(Get(1001, kKeys), 0);

  struct stat st;
  ASSERT_EQ(stat(cg::platform::DirName(TheTree().database).c_str(), &st), 0);
  // The folder that holds the database must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SendTallyTest, GrantsThatCannotBeKeptAreRefused) {
  struct Case {
    const char* name;
    int64_t staff;
    SendKeys keys;
    int32_t count;
    std::string day;
  } cases[] = {
      {"unknown user", -1, kKeys, 1, ""},
      {"no uses", 1001, kKeys, 0, ""},
      {"too many uses", 1001, kKeys, kMaxGrantUses + 1, ""},
      {"empty file", 1001, {"", "", ""}, 1, ""},
      {"no such day", 1001, kKeys, 1, "2023-02-29"},
  };
  for (const auto& c : cases) {
    // Calls the store directly, because the Put helper asserts success.
    Grant g;
    g.staffId = c.staff;
    g.keys = c.keys;
    g.remaining = c.count;
    g.lastDay = c.day;
    const cg::Status put = store_->Put(g);
    EXPECT_FALSE(put.ok()) << c.name;
    EXPECT_FALSE(put.message().empty()) << c.name;
  }
  std::vector<Grant> grants;
  // A refusal must also leave nothing stored, not even part of a grant.
  ASSERT_TRUE(ListInto(std::nullopt, &grants));
  EXPECT_TRUE(grants.empty());
}

TEST(GrantDays, OnlyRealCalendarDaysAreDays) {
  // Covers the leap years 2024 and 2000 against 2023, months 0 and 13, a day 31 in April, and text
  // that is not exactly YYYY-MM-DD, down to a trailing blank. 1900-02-28 exists in the calendar
  // but must be refused too, so being a real date is not enough.
  struct Case {
    const char* day;
    bool valid;
  } cases[] = {{"2024-02-29", true},  {"2023-02-29", false},  {"2000-02-29", true},
               {"1900-02-28", false}, {"2024-04-31", false},  {"2024-12-31", true},
               {"2024-13-01", false}, {"2024-00-10", false},  {"2024-1-01", false},
               {"2024/01/01", false}, {"2024-01-01 ", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidDay(c.day), c.valid) << c.day;
}

}  // namespace
}  // namespace sendtally

// The ledger's queries and updates against a database library whose answers the test sets, with
// the staff id from the real framework's configuration.
#include <gtest/gtest.h>

#include <string>

#include "ledger/SendCountLedger.h"
#include "tests/testutil/log_capture.h"
#include "tests/module/ledger/LedgerTestTree.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

using cg::testing::FakeTally;
using cg::testing::LogCapture;

// 查询加白信息：当前用户id = / 查询用户id =
const std::string kFileHead =
    "\xE6\x9F\xA5\xE8\xAF\xA2\xE5\x8A\xA0\xE7\x99\xBD\xE4\xBF\xA1\xE6\x81"
    "\xAF\xEF\xBC\x9A\xE5\xBD\x93\xE5\x89\x8D\xE7\x94\xA8\xE6\x88\xB7id = ";
const std::string kDataHead = "\xE6\x9F\xA5\xE8\xAF\xA2\xE7\x94\xA8\xE6\x88\xB7id = ";
// ，已加白，剩余次数= / ，超过有效期 / ，不存在 / ,不存在
const std::string kReleased =
    "\xEF\xBC\x8C\xE5\xB7\xB2\xE5\x8A\xA0\xE7\x99\xBD\xEF\xBC\x8C\xE5\x89"
    "\xA9\xE4\xBD\x99\xE6\xAC\xA1\xE6\x95\xB0=";
const std::string kExpired =
    "\xEF\xBC\x8C\xE8\xB6\x85\xE8\xBF\x87\xE6\x9C\x89\xE6\x95\x88\xE6\x9C\x9F";
const std::string kDataNone = "\xEF\xBC\x8C\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8";
const std::string kFileNone = ",\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8";

// Each test gets its own folder and its own handle on the fake database: tally_ sets the next
// answers and reads back the arguments of the last call. The ledger is left to the tests, because
// some of them change the library path or the configuration before they build it.
class SendCountLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kortest::Tree();
    cg::testing::WriteAgentConf("user_infos_staff_id = 1001");
  }
  cg::testing::TempDir dir_;
  FakeTally tally_;
};

// A positive count releases the content and appears at the end of the log line, -1 reads as
// expired, and both 0 and -2 read as no grant. The count reaches the item unchanged in each case,
// so -2 is still -2 there.
TEST_F(SendCountLedgerTest, AnswersOfTheDatabaseAreReadAsReleasedExpiredOrNoGrant) {
  SendCountLedger ledger(FAKE_SEND_TALLY);
  ASSERT_TRUE(ledger.HasLibrary());
  // The first 1024 bytes make key1k and the other 976 make key63k. Nothing lies at or beyond
  // offset 65536, so the remain key stays empty.
  const std::string bytes(2000, 'x');  // keys 1k and 63k, no remain key
  const std::string path = dir_.Write("doc.txt", bytes);
  struct Case {
    int32_t count;
    bool released;
    std::string fileVerdict;
    std::string dataVerdict;
  } cases[] = {
      {3, true, kReleased + "3", kReleased + "3"},
      {1, true, kReleased + "1", kReleased + "1"},
      {0, false, kFileNone, kDataNone},
      {-1, false, kExpired, kExpired},
      {-2, false, kFileNone, kDataNone},
  };
  for (const auto& c : cases) {
    // A capture of its own for each case: the cases 0 and -2 write the same line, so a shared
    // capture would find it twice and break the count of exactly one.
    LogCapture log;
    tally_.Answer(c.count);
    WhitelistItem fileItem;
    EXPECT_EQ(ledger.CheckFileWhitelist(path.data(), path.size(), &fileItem), c.released)
        << c.count;
    EXPECT_EQ(fileItem.count, c.count);
    EXPECT_EQ(fileItem.staffId, 1001);
    // Last(true) gives the last query; Last(false), used below after consuming, gives the last
    // update.
    FakeTally::Call call = tally_.Last(true);
    EXPECT_EQ(call.staffId, 1001);
    EXPECT_EQ(call.reserved, 0);
    EXPECT_EQ(call.key1k, fileItem.key1k);
    EXPECT_EQ(call.key63k, fileItem.key63k);
    EXPECT_EQ(call.lengths[0], 32u);
    EXPECT_EQ(call.lengths[1], 32u);
    EXPECT_EQ(call.lengths[2], 0u);  // an empty key passes length 0
    EXPECT_EQ(fileItem.keyRemain, "");
    const std::string fileLine = kFileHead + "1001,1kmd5 = " + fileItem.key1k +
                                 ",63Kmd5 = " + fileItem.key63k + ",remainmd5 = " + c.fileVerdict;
    // This has to be an ASSERT, since the next line takes element 0 of the result.
    ASSERT_EQ(log.Containing(fileLine).size(), 1u) << c.count;
    EXPECT_EQ(log.Containing(fileLine)[0].first, kLogRoutine);

    WhitelistItem dataItem;
    // Starts as the opposite of the expected answer, so the check below passes only if the call
    // really writes the flag.
    bool released = !c.released;
    EXPECT_EQ(ledger.CheckDataWhitelist(bytes.data(), bytes.size(), &released, &dataItem),
              c.released);
    EXPECT_EQ(released, c.released);
    // The same bytes in memory and on disk: the same keys.
    EXPECT_EQ(dataItem.key1k, fileItem.key1k);
    EXPECT_EQ(dataItem.key63k, fileItem.key63k);
    // The data line differs from the file line in its head and, without a grant, in the comma
    // before the verdict, hence the two verdict columns of the table.
    EXPECT_EQ(log.Containing(kDataHead + "1001,1kmd5 = " + dataItem.key1k +
                             ",63Kmd5 = " + dataItem.key63k + ",remainmd5 = " + c.dataVerdict)
                  .size(),
              1u)
        << c.count;
  }
}

// The database would answer 5 and release whatever it is asked about, so a false result here can
// only come from a refusal before the query. The call count of 0 confirms that.
TEST_F(SendCountLedgerTest, EmptyOrMissingContentIsNeverReleasedNorAsked) {
  SendCountLedger ledger(FAKE_SEND_TALLY);
  tally_.Answer(5);
  LogCapture log;
  WhitelistItem item;
  // A marker value: it is still 77 at the end, because refused content leaves the item alone.
  item.count = 77;
  const std::string empty = dir_.Write("empty.txt", "");
  const std::string missing = dir_.Sub("missing.txt");
  EXPECT_FALSE(ledger.CheckFileWhitelist(empty.data(), empty.size(), &item));
  EXPECT_FALSE(ledger.CheckFileWhitelist(missing.data(), missing.size(), &item));
  // Both halves of the argument pair are tried: no pointer with a length, then a valid pointer
  // with length 0.
  EXPECT_FALSE(ledger.CheckFileWhitelist(nullptr, 4, &item));
  EXPECT_FALSE(ledger.CheckFileWhitelist(missing.data(), 0, &item));
  // A refused call does not write the flag, so a caller has to go by the return value or preset
  // the flag to false.
  bool released = true;
  EXPECT_FALSE(ledger.CheckDataWhitelist(nullptr, 10, &released, &item));
  EXPECT_FALSE(ledger.CheckDataWhitelist("abc", 0, &released, &item));
  EXPECT_TRUE(released);  // untouched
  EXPECT_EQ(item.count, 77);
  EXPECT_EQ(tally_.Last(true).calls, 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SendCountLedgerTest, PathIsTakenByItsLengthNotByATerminator) {
  SendCountLedger ledger(FAKE_SEND_TALLY);
  tally_.Answer(2);
  const std::string path = dir_.Write("a.txt", "released text");
  // The buffer runs on after the path. Read up to its terminator, it would name a file that does
  // not exist and the check would return false.
  const std::string padded = path + "-not-part-of-the-path";
  WhitelistItem item;
  EXPECT_TRUE(ledger.CheckFileWhitelist(padded.data(), path.size(), &item));
}

// The item is built by hand, without a query before it, so the values seen by the database can
// only come from the item.
TEST_F(SendCountLedgerTest, ConsumingPassesTheItemAndReadsOnlyOneAsSuccess) {
  SendCountLedger ledger(FAKE_SEND_TALLY);
  WhitelistItem item;
  item.staffId = 42;
  item.key1k = std::string(32, 'a');
  item.key63k = "";
  item.keyRemain = std::string(32, 'c');
  // Only 1 means the use was booked. The 2 is there because a plain test for a positive or nonzero
  // answer would accept it.
  for (int32_t answer : {1, 0, 2, -1}) {
    // The second argument is the answer to the update; the first, for queries, plays no part here.
    tally_.Answer(0, answer);
    EXPECT_EQ(ledger.ConsumeWhitelistItem(item), answer == 1) << answer;
    FakeTally::Call call = tally_.Last(false);
    EXPECT_EQ(call.staffId, 42);
    EXPECT_EQ(call.reserved, 0);
    EXPECT_EQ(call.key1k, item.key1k);
    EXPECT_EQ(call.lengths[1], 0u);
    EXPECT_EQ(call.keyRemain, item.keyRemain);
  }
}

TEST_F(SendCountLedgerTest, WithoutTheLibraryNothingIsReleasedAndNothingLogged) {
  const std::string path = dir_.Write("a.txt", "some text");
  // Two ways to have no library: no path at all, and a path where no file exists.
  for (const std::string& library : {std::string(), dir_.Sub("missing/SendTally.so")}) {
    SendCountLedger ledger(library);
    EXPECT_FALSE(ledger.HasLibrary());
    // Begins after the ledger is built, so the empty log speaks for the three calls below and not
    // for the constructor.
    LogCapture log;
    WhitelistItem item;
    EXPECT_FALSE(ledger.CheckFileWhitelist(path.data(), path.size(), &item));
    bool released = false;
    EXPECT_FALSE(ledger.CheckDataWhitelist("abc", 3, &released, &item));
    EXPECT_FALSE(ledger.ConsumeWhitelistItem(item));
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST_F(SendCountLedgerTest, UnknownUserAsksWithMinusOne) {
  // This configuration has no user_infos_staff_id, unlike the one from SetUp.
  cg::testing::WriteAgentConf("popup_enabled = 1");
  SendCountLedger ledger(FAKE_SEND_TALLY);
  tally_.Answer(0);
  WhitelistItem item;
  // The released flag is optional: with a null pointer the answer comes through the return value
  // alone. The item is filled although nothing is released.
  EXPECT_FALSE(ledger.CheckDataWhitelist("abc", 3, nullptr, &item));
  EXPECT_EQ(tally_.Last(true).staffId, -1);
  EXPECT_EQ(item.staffId, -1);
}

}  // namespace
}  // namespace cg

// dlpagent grant: the real binary against a temporary agent tree. The keys it stores are the
// ledger's keys of the file, and its mistakes are refused with the usage status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GrantStore.h"
#include "ledger/SendKeyHasher.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

// Runs dlpagent grant through add, list and revoke and checks both what the tool prints and what
// it leaves in the database. Grant puts the group name before the arguments and points the tool at
// the temporary tree; Stored then opens var/sendtally/grants.db in the same tree. The printed and
// stored keys are compared with those HashFileKeys computes here from the same file.
class DlpagentGrantTest : public ::testing::Test {
 protected:
  // Takes its arguments by value, because it puts the group name in front of them.
  ToolRun Grant(std::vector<std::string> args) {
    args.insert(args.begin(), "grant");
    return RunToolBinary(DLPAGENT_BINARY, args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + dir_.path()}, dir_);
  }
  // A store that cannot be opened or listed gives an empty result, so the tests that expect a
  // grant check the size before they index.
  std::vector<sendtally::Grant> Stored() {
    auto store = sendtally::CGrantStore::Open(dir_.Sub("var/sendtally/grants.db"));
    if (!store.ok()) return {};
    auto grants = (*store)->List(std::nullopt);
    return grants.ok() ? std::move(*grants) : std::vector<sendtally::Grant>();
  }
  TempDir dir_;
};

TEST_F(DlpagentGrantTest, GrantIsStoredUnderTheLedgersKeysAndCanBeRevoked) {
  const std::string file = dir_.Write("report.bin", std::string(70000, 'r'));
  ToolRun add =
      Grant({"add", "--staff", "1001", "--file", file, "--count", "2", "--until", "2099-12-31"});
  ASSERT_EQ(add.status, 0) << add.err;
  SendKeyHasher hasher;
  // The expected keys come from this hasher, so the test cannot go on if the file could not be
  // hashed.
  ASSERT_TRUE(HashFileKeys(file, &hasher));
  EXPECT_NE(add.out.find("1kmd5=" + hasher.Key1k() + ",63kmd5=" + hasher.Key63k() +
                         ",remainmd5=" + hasher.KeyRemain()),
            std::string::npos)
      << add.out;
  auto grants = Stored();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].staffId, 1001);
  EXPECT_EQ(grants[0].remaining, 2);
  EXPECT_EQ(grants[0].lastDay, "2099-12-31");
  EXPECT_EQ(grants[0].keys.key1k, hasher.Key1k());
  EXPECT_EQ(grants[0].keys.keyRemain, hasher.KeyRemain());

  // Adding again replaces the count and the day.
  ASSERT_EQ(Grant({"add", "--staff", "1001", "--file", file, "--count", "5"}).status, 0);
  grants = Stored();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].remaining, 5);
  EXPECT_EQ(grants[0].lastDay, "");

  ToolRun list = Grant({"list", "--staff", "1001"});
  ASSERT_EQ(list.status, 0);
  // The row is separated by tabs: staff 1001, 5 uses left, "-" for no last day, then the first
  // key. The leading tab shows that another column stands before the staff number.
  EXPECT_NE(list.out.find("\t1001\t5\t-\t" + hasher.Key1k()), std::string::npos) << list.out;
  EXPECT_EQ(Grant({"list", "--staff", "7"}).out.find("1001"), std::string::npos);

  EXPECT_EQ(Grant({"revoke", "--staff", "1001", "--file", file}).status, 0);
  EXPECT_TRUE(Stored().empty());
  // The same command line is valid but finds nothing the second time, hence 1 and not the usage
  // status 2.
  EXPECT_EQ(Grant({"revoke", "--staff", "1001", "--file", file}).status, 1);  // no such grant
}

TEST_F(DlpagentGrantTest, MistakesAreRefused) {
  // Exists and has content, so the rows that use it fail for the reason in their name and not
  // because of the file.
  const std::string file = dir_.Write("a.txt", "text");
  const std::string empty = dir_.Write("empty.txt", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 2 for a mistake in the command line, 1 where the line is correct but the file is missing or
    // empty. "2x" must not be read as 2, and 2025-02-29 is refused although its month and day are
    // in range, because 2025 is no leap year.
    int status;
  } cases[] = {
      {"no count", {"add", "--staff", "1", "--file", file}, 2},
      {"count 0", {"add", "--staff", "1", "--file", file, "--count", "0"}, 2},
      {"count not a number", {"add", "--staff", "1", "--file", file, "--count", "2x"}, 2},
      {"negative staff", {"add", "--staff", "-1", "--file", file, "--count", "1"}, 2},
      {"no such day",
       {"add", "--staff", "1", "--file", file, "--count", "1", "--until", "2025-02-29"},
       2},
      {"unknown option",
       {"add", "--staff", "1", "--file", file, "--count", "1", "--force", "x"},
       2},
      {"option without value", {"add", "--staff"}, 2},
      {"missing file", {"add", "--staff", "1", "--file", dir_.Sub("none"), "--count", "1"}, 1},
      {"empty file", {"add", "--staff", "1", "--file", empty, "--count", "1"}, 1},
      {"revoke without what", {"revoke", "--staff", "1"}, 2},
      {"revoke by both", {"revoke", "--id", "1", "--staff", "1", "--file", file}, 2},
      {"unknown command", {"give"}, 2},
  };
  for (const auto& c : cases) {
    ToolRun run = Grant(c.args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_FALSE(run.err.empty()) << c.name;
  }
  // Looked at after the whole table: a refused add must not leave a grant behind.
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(Grant({"--help"}).status, 0);
}

}  // namespace
}  // namespace cg::testing

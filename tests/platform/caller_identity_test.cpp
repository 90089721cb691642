/*
 * Checks whether a given account may read a path, and how a caller is tied to the running code.
 * MayRead takes the identity as an argument, while CallerMayRead uses the one set by ScopedCaller.
 * Without such a scope there is no current caller and the process's own rights count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/CallerIdentity.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

TEST(CallerIdentity, ACallerReadsWhatItsOwnRightsAllow) {
  cg::testing::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string open = dir.Write("open.txt", "x");
  const std::string closed = dir.Write("closed.txt", "x");
  const std::string hidden = dir.Write("private/inside.txt", "x");
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.Sub("private").c_str(), 0700), 0);
  ASSERT_EQ(chmod(hidden.c_str(), 0644), 0);

  const CallerIdentity nobody{1, 65534, 65534};
  // The account running the test, so this case holds for root and for ordinary users.
  const CallerIdentity owner{1, getuid(), getgid()};
  const CallerIdentity root{1, 0, 0};
  struct Case {
    const char* name;
    const CallerIdentity& caller;
    std::string path;
    bool mayRead;
  } cases[] = {
      {"world-readable file", nobody, open, true},
      {"owner-only file", nobody, closed, false},
      {"readable file in a closed folder", nobody, hidden, false},
      {"a path that does not exist", nobody, dir.Sub("gone.txt"), true},
      {"the owner", owner, closed, true},
      {"root", root, hidden, true},
  };
  // A missing path counts as readable: the answer is false only where rights refuse access, so
  // true does not promise that the file exists.
  for (const auto& c : cases) EXPECT_EQ(MayRead(c.caller, c.path), c.mayRead) << c.name;

  EXPECT_TRUE(CallerMayRead(closed));  // outside a call: the host's own work
  {
    ScopedCaller scope(nobody);
    CallerIdentity current;
    ASSERT_TRUE(CurrentCaller(&current));
    EXPECT_EQ(current.uid, 65534u);
    EXPECT_FALSE(CallerMayRead(closed));
  }
  // The scope has ended, so its identity must be gone.
  CallerIdentity current;
  EXPECT_FALSE(CurrentCaller(&current));
}

}  // namespace
}  // namespace cg::platform

// Files opened for a caller: with its rights, regular files only, never blocking, and the
// identity of the thread restored afterwards.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/CallerFile.h"
#include "platform/CallerIdentity.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

TEST(CallerFile, OpensWhatTheCallerMayReadAndOnlyRegularFiles) {
  // Taking another account's file identity with setfsuid needs privilege; without it the denied
  // cases would not be denied.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another account's file identity";
  cg::testing::TempDir dir;
  // The other account must be able to pass through this folder, or even the world-readable file
  // would be refused.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string open = dir.Write("open.txt", "hello");
  const std::string closed = dir.Write("closed.txt", "secret");
  const std::string hidden = dir.Write("private/inside.txt", "x");
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
  // The file inside is readable by everyone, so a refusal can come only from the folder's missing
  // search permission.
  ASSERT_EQ(chmod(dir.Sub("private").c_str(), 0700), 0);
  ASSERT_EQ(chmod(hidden.c_str(), 0644), 0);
  const std::string fifo = dir.Sub("pipe");
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // The link is followed and its target's rights decide.
  const std::string link = dir.Sub("link-to-closed");
  ASSERT_EQ(symlink(closed.c_str(), link.c_str()), 0);
  const std::string socketPath = dir.Sub("sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // bind creates the socket's file node, which is what the case needs; nobody listens or connects.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const CallerIdentity nobody{1, 65534, 65534};
  const CallerIdentity root{1, 0, 0};
  // The caller is held by reference, so `nobody` and `root` must outlive the table.
  struct Case {
    const char* name;
    const CallerIdentity& caller;
    std::string path;
    CallerFileStatus status;
  } cases[] = {
      {"world-readable file", nobody, open, CallerFileStatus::kOpened},
      {"owner-only file of another", nobody, closed, CallerFileStatus::kDenied},
      {"a link to it", nobody, link, CallerFileStatus::kDenied},
      {"readable file in a closed folder", nobody, hidden, CallerFileStatus::kDenied},
      {"root reads the owner-only file", root, closed, CallerFileStatus::kOpened},
      {"missing", nobody, dir.Sub("gone.txt"), CallerFileStatus::kMissing},
      {"FIFO", nobody, fifo, CallerFileStatus::kNotRegular},
      {"folder", nobody, dir.path(), CallerFileStatus::kNotRegular},
      {"socket", nobody, socketPath, CallerFileStatus::kNotRegular},
      {"character device", nobody, "/dev/null", CallerFileStatus::kNotRegular},
  };
  for (const auto& c : cases) {
    // Open takes no identity argument: it acts for the caller this scope sets for the thread,
    // until the end of each round.
    ScopedCaller scope(c.caller);
    const auto file = CallerFile::Open(c.path);
    EXPECT_EQ(file->status(), c.status) << c.name << ": " << CallerFileStatusText(file->status());
    // The thread's own identity is back after every open.
    EXPECT_EQ(setfsuid(uid_t(-1)), int(geteuid())) << c.name;
    // The id -1 is not valid, so setfsuid and setfsgid change nothing and only return the id in
    // force. That makes them a way to read it.
    EXPECT_EQ(setfsgid(gid_t(-1)), int(getegid())) << c.name;
  }
  close(listener);

  ScopedCaller scope(nobody);
  const auto file = CallerFile::Open(open);
  ASSERT_TRUE(file->opened());
  uint64_t size = 0;
  const uint8_t* bytes = file->Bytes(&size);
  ASSERT_NE(bytes, nullptr);
  // The text is built from pointer and size, since the bytes carry no promise of a terminating
  // NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "hello");
  EXPECT_EQ(file->size(), 5u);
}

TEST(CallerFile, OutsideACallTheHostsOwnRightsApply) {
  cg::testing::TempDir dir;
  const std::string mine = dir.Write("mine.txt", "abc");
  ASSERT_EQ(chmod(mine.c_str(), 0600), 0);
  // With no ScopedCaller alive, the open uses the process's own rights, and its own 0600 file is
  // readable.
  const auto file = CallerFile::Open(mine);
  ASSERT_TRUE(file->opened());
  EXPECT_EQ(file->size(), 3u);
  const auto empty = CallerFile::Open(dir.Write("empty.txt", ""));
  ASSERT_TRUE(empty->opened());
  // Starts at 7 to show that Bytes writes the size even when it returns null. An empty file counts
  // as opened, so a null pointer does not mean a failed open; check opened() for that.
  uint64_t size = 7;
  EXPECT_EQ(empty->Bytes(&size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace cg::platform

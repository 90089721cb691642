// Whole files written atomically and read back within a bound, and shared objects loaded by path:
// each failure answers the code a caller decides by and a message naming the file and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/LastError.h"
#include "platform/Module.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The second write differs from the first in length and mode, so neither old content nor old
// permissions can pass for the new ones.
TEST(WholeFile, ReadsBackWhatWasWrittenAndReplacesItWhole) {
  cg::testing::TempDir dir;
  const std::string path = dir.Sub("state.json");
  ASSERT_TRUE(WriteFileAtomically(path, "first", 0600).ok());
  ASSERT_TRUE(WriteFileAtomically(path, std::string(100000, 'x'), 0640).ok());
  // The bound equals the file's size, which is still allowed.
  Result<std::string> read = ReadWholeFile(path, 100000);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(*read, std::string(100000, 'x'));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The mode must be the one given with the second write, not
  // the 0600 of the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string(), path);
  }
}

TEST(WholeFile, AFailedWriteIsAnIoErrorAndLeavesTheOldFile) {
  cg::testing::TempDir dir;
  const std::string missingFolder = dir.Sub("no-such-folder/state.json");
  // The temporary file is made in the target's own folder, so a missing folder already fails
  // there, before there is anything to rename. The message names the target, not the temporary
  // file.
  Status status = WriteFileAtomically(missingFolder, "x", 0600);
  EXPECT_EQ(status.code(), StatusCode::kIoError);
  EXPECT_EQ(status.message(), "cannot create a temporary file beside " + missingFolder +
                                  ": No such file or directory");

  // A folder in the target's place: the rename fails, the temporary goes, the folder stays.
  const std::string taken = dir.Sub("taken");
  // Writing a file inside it creates the folder "taken". A rename cannot put a regular file over a
  // directory, so this write gets as far as its last step and fails there.
  dir.Write("taken/inside", "kept");
  status = WriteFileAtomically(taken, "x", 0600);
  EXPECT_EQ(status.code(), StatusCode::kIoError);
  EXPECT_TRUE(Contains(status.message(), "cannot rename the new " + taken + " into place: "))
      << status.message();
  EXPECT_EQ(cg::testing::ReadFile(dir.Sub("taken/inside")), "kept");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string(), taken) << "a temporary file was left behind";
  }
}

TEST(WholeFile, EachReadFailureHasItsCode) {
  cg::testing::TempDir dir;
  const std::string small = dir.Write("small", "12345");
  const std::string large = dir.Write("large", std::string(70000, 'y'));
  // The link leads to a readable file, so the link itself is the only reason left for refusing it.
  // "Too many levels of symbolic links" is the system's text for ELOOP, which open gives when told
  // not to follow a link.
  ASSERT_EQ(symlink(small.c_str(), dir.Sub("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.Sub("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
    // The largest size accepted, not the first one refused: the 5-byte file fails at 4 and passes
    // at 5 below. The large file has 70000 bytes against a bound of 65536, so the 4464 bytes
    // beyond it must be noticed and not silently cut off.
    size_t maxBytes;
    StatusCode code;
    std::string message;
  } cases[] = {
      {"missing", dir.Sub("missing"), 10, StatusCode::kNotFound,
       "cannot open " + dir.Sub("missing") + ": No such file or directory"},
      {"symbolic link", dir.Sub("link"), 10, StatusCode::kIoError,
       "cannot open " + dir.Sub("link") + ": Too many levels of symbolic links"},
      {"folder", dir.Sub("folder"), 10, StatusCode::kInvalidArgument,
       dir.Sub("folder") + " is not a regular file: Invalid argument"},
      {"over the bound", small, 4, StatusCode::kLimitExceeded,
       small + " is larger than 4 bytes: File too large"},
      {"over the bound, larger than one block", large, 65536, StatusCode::kLimitExceeded,
       large + " is larger than 65536 bytes: File too large"},
  };
  for (const Case& c : cases) {
    Result<std::string> read = ReadWholeFile(c.path, c.maxBytes);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.status().code(), c.code) << c.name << ": " << read.status().ToString();
    // The whole message is compared, so a change in its wording or in the system's reason shows up
    // here.
    EXPECT_EQ(read.status().message(), c.message) << c.name;
  }
  Result<std::string> exact = ReadWholeFile(small, 5);
  ASSERT_TRUE(exact.ok()) << exact.status().ToString();
  EXPECT_EQ(*exact, "12345");
}

TEST(LoadModule, AnswersTheHandleOrUnavailableWithTheLoadersReason) {
  Result<ModuleHandle> libc = LoadModule("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.status().ToString();
  EXPECT_NE(*libc, nullptr);
  // Finding a well-known function shows that the handle is usable and not merely non-null.
  EXPECT_NE(GetModuleSymbol(*libc, "strlen"), nullptr);
  FreeModule(*libc);

  cg::testing::TempDir dir;
  // This file exists and can be read but is no shared object; it must end in the same code and
  // last error as the path that does not exist.
  const std::string notAnObject = dir.Write("broken.so", "not an ELF file");
  for (const std::string& path : {dir.Sub("missing.so"), notAnObject}) {
    // Cleared in each round, so the value checked below was set by this load and not left over
    // from the round before.
    SetLastError(0);
    Result<ModuleHandle> loaded = LoadModule(path);
    ASSERT_FALSE(loaded.ok()) << path;
    EXPECT_EQ(loaded.status().code(), StatusCode::kUnavailable) << path;
    EXPECT_TRUE(Contains(loaded.status().message(), path)) << loaded.status().message();
    EXPECT_EQ(GetLastError(), 126u) << path;
  }
}

}  // namespace
}  // namespace cg::platform

// TempFileWriter below a private agent root: per-file folders, names reduced to their last
// component, refused names, oversize files, failed writes, links in the way.
#include "support/TempFileWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

namespace fs = std::filesystem;
using cg::testing::ReadFile;
using cg::testing::TempDir;

// Each test runs under its own agent root, so the writer's folder lies inside a temporary
// directory and starts out absent. Log lines are collected so that the tests can check why a write
// was refused.
class TempFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration file and the environment variable must both be in place before the reload,
    // which is what makes the writer use this root.
    root_.Write("conf/platform.conf", "common_appdata = var/common\n");
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    platform::ReloadConfigForTesting();
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    SetLogSinkForTesting([this](int, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(Utf16ToUtf8(line));
    });
  }
  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    // The variable goes before the reload, so that the configuration loaded for later tests no
    // longer points at this test's root.
    unsetenv("CG_AGENT_ROOT");
    platform::ReloadConfigForTesting();
  }
  std::string TempFolder() const { return root_.Sub("var/common/dlptemp"); }
  // The entries of dlptemp (none when it does not exist).
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload a missing folder gives an empty range and not an exception, so
    // "no dlptemp" and "empty dlptemp" look the same to the callers.
    for (const auto& e : fs::directory_iterator(TempFolder(), ec)) out.push_back(e.path().string());
    return out;
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir root_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(TempFileWriterTest, EachWriterHasAPrivateFolderBelowDlptemp) {
  // Both writers get the same file name; only the separate folders, each with mode 0700 and a name
  // starting with "st", keep the second from overwriting the first.
  TempFileWriter a, b;
  ASSERT_EQ(a.Write(u"report.txt", 0, "first", 5), 1);
  ASSERT_EQ(b.Write(u"report.txt", 0, "second", 6), 1);
  EXPECT_EQ(a.Close(), 1);
  EXPECT_EQ(a.Close(), 0);  // nothing open any more
  b.Close();
  const std::string pathA = Utf16ToUtf8(a.GetPath());
  const std::string pathB = Utf16ToUtf8(b.GetPath());
  EXPECT_NE(pathA, pathB);
  for (const std::string& path : {pathA, pathB}) {
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder.parent_path().string(), TempFolder());
    EXPECT_EQ(folder.filename().string().rfind("st", 0), 0u) << folder;
    EXPECT_EQ(fs::path(path).filename(), "report.txt");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(ReadFile(pathA), "first");
  EXPECT_EQ(ReadFile(pathB), "second");
  // Nothing in the writer deletes a written file.
  EXPECT_TRUE(fs::exists(pathA));
}

// Everything up to the last slash or backslash is dropped, whichever kind it is.
// "../../etc/passwd" is therefore accepted and becomes a file called "passwd" in the writer's own
// folder.
TEST_F(TempFileWriterTest, NamesAreReducedToTheirLastComponent) {
  struct Case {
    const char* label;
    std::u16string name;
    const char* file;
  } cases[] = {
      {"Windows folders", u"C:\\Users\\me\\plan.docx", "plan.docx"},
      {"POSIX folders", u"../../etc/passwd", "passwd"},
      {"mixed", u"a/b\\c.txt", "c.txt"},
      {"plain", u"\x5408\x540C.pdf", "\xE5\x90\x88\xE5\x90\x8C.pdf"},
  };
  for (const auto& c : cases) {
    TempFileWriter w;
    ASSERT_EQ(w.Write(c.name, 0, "x", 1), 1) << c.label;
    w.Close();
    const fs::path path = Utf16ToUtf8(w.GetPath());
    EXPECT_EQ(path.filename().string(), c.file) << c.label;
    // Two levels up must be dlptemp itself, which shows that no folder from the given name was
    // created on the way.
    EXPECT_EQ(path.parent_path().parent_path().string(), TempFolder()) << c.label;
    EXPECT_EQ(ReadFile(path.string()), "x") << c.label;
  }
}

// What counts is the last component: "a/.." is refused because ".." remains, and "folder\" because
// nothing does. An embedded NUL is refused too, as it would cut the name short in a system call.
TEST_F(TempFileWriterTest, NamesThatWouldEscapeAreRefused) {
  struct Case {
    const char* label;
    std::u16string name;
  } cases[] = {
      {"empty", u""},
      {"dot dot", u".."},
      {"dot dot at the end", u"a/.."},
      {"dot dot after a backslash", u"a\\.."},
      {"dot", u"."},
      {"trailing separator", u"folder\\"},
      {"embedded NUL", std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    // Without this, Logged() could be satisfied by the line of an earlier case.
    lines_.clear();
    TempFileWriter w;
    EXPECT_EQ(w.Write(c.name, 0, "x", 1), 0) << c.label;
    EXPECT_TRUE(w.GetPath().empty()) << c.label;
    EXPECT_TRUE(Logged("create file failed! refused filename= ")) << c.label;
  }
  EXPECT_TRUE(TempEntries().empty());  // not even a per-file folder was made
}

TEST_F(TempFileWriterTest, ZeroBytesMakeAnEmptyFile) {
  TempFileWriter w;
  // A null buffer is accepted when the size is 0, and the file is still created, so the path is
  // set.
  EXPECT_EQ(w.Write(u"empty.bin", 0, nullptr, 0), 1);
  w.Close();
  const std::string path = Utf16ToUtf8(w.GetPath());
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(TempFileWriterTest, LaterWritesAppendUntilTheFileIsOversize) {
  int64_t limit = 0;
  // The callback reads the variable by reference, so a new limit applies from the next write on.
  // The first two writes run with a limit of 0, which does not make the file oversize.
  TempFileWriter w([&](int64_t* out) {
    *out = limit;
    return true;
  });
  ASSERT_EQ(w.Write(u"log.txt", 0, "abc", 3), 1);
  ASSERT_EQ(w.Write(u"log.txt", 0, "def", 3), 1);  // the offset is ignored: appended
  const std::string path = Utf16ToUtf8(w.GetPath());
  EXPECT_EQ(ReadFile(path), "abcdef");

  // The limit is compared with the size before the write. At 6 bytes and a limit of 6 the "g" is
  // still appended, giving 7; only the following write finds 7 above 6. A file can thus pass the
  // limit by one write before it is dropped.
  limit = 6;  // equal to the size: not too big
  ASSERT_EQ(w.Write(u"log.txt", 0, "g", 1), 1);
  EXPECT_EQ(ReadFile(path), "abcdefg");
  limit = 6;  // now 7 bytes: the file is dropped, with its folder
  // Dropping still returns 1, so callers must ask IsOversize() to learn that there is no file.
  EXPECT_EQ(w.Write(u"log.txt", 0, "h", 1), 1);
  EXPECT_TRUE(w.IsOversize());
  EXPECT_TRUE(w.GetPath().empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  EXPECT_EQ(w.Write(u"log.txt", 0, "i", 1), 1);  // dropped as well
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(TempFileWriterTest, AFailedWriteLeavesNothingBehind) {
  // The file-size limit makes the system take fewer bytes than asked.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file-size limit raises SIGXFSZ, which would end the test process by default.
  // Ignored, it lets the write come back short or failed, which is the case under test.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  TempFileWriter w;
  const int result = w.Write(u"big.bin", 0, "0123456789", 10);
  // The limit and the signal handling belong to the whole process, so both are put back before the
  // checks; the result was saved for that.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(w.GetPath().empty());
  EXPECT_TRUE(Logged("Write File failed! filename= "));
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(TempFileWriterTest, ALinkInPlaceOfDlptempIsNotFollowed) {
  TempDir elsewhere;
  // Only the parent folder is made, which leaves the name dlptemp free for the link.
  fs::create_directories(fs::path(TempFolder()).parent_path());
  fs::create_directory_symlink(elsewhere.path(), TempFolder());
  TempFileWriter w;
  EXPECT_EQ(w.Write(u"a.txt", 0, "x", 1), 0);
  EXPECT_TRUE(Logged("create file failed! error = "));
  // The link points to a real, writable folder, so following it would have worked and left an
  // entry here.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace cg

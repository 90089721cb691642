// The archive member output stream: extension, writing, seeking, a file that cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scaninput/FileOutputStream.h"

namespace {

using vndlp::contentextractor::CVnFileOutputStream;

class FileOutputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cg-outstream-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name only after the
    // call and m_dir is set from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

// The last dot is searched for in the whole path, not just in the file name: for "v1.2/member" it
// lies in the directory, giving "2/member". The "noext" case therefore needs a temp directory
// whose path has no dot.
TEST_F(FileOutputStreamTest, ExtensionIsTheTextAfterTheLastDot) {
  std::filesystem::create_directories(m_dir / "v1.2");
  const struct {
    std::string path;
    std::u16string extension;
  } cases[] = {
      {(m_dir / "noext").string(), u""},
      {(m_dir / "report.tar.gz").string(), u"gz"},
      {(m_dir / "v1.2" / "member").string(), u"2/member"},
  };
  for (const auto& c : cases) {
    CVnFileOutputStream stream(c.path);
    EXPECT_TRUE(stream.IsOpen()) << c.path;
    EXPECT_EQ(stream.GetExtension(), c.extension) << c.path;
  }
}

TEST_F(FileOutputStreamTest, WritesSeeksAndCountsAndLeavesTheFile) {
  const std::string path = (m_dir / "item.bin").string();
  {
    // The inner scope destroys the stream before the file is read back below.
    CVnFileOutputStream stream(path);
    ASSERT_TRUE(stream.IsOpen());
    uint32_t processed = 0;
    EXPECT_EQ(stream.Write("hello ", 6, &processed), 0);
    EXPECT_EQ(processed, 6u);
    EXPECT_EQ(stream.Write("world", 5, nullptr), 0);
    EXPECT_EQ(stream.GetWrittenSize(), 11u);
    uint64_t position = 0;
    // The second argument picks the origin: 0 is the start, 1 the current position, 2 the end.
    // From 11, a move of -5 lands on 6, where "WORLD" then replaces "world".
    EXPECT_EQ(stream.Seek(0, 2, &position), 0);
    EXPECT_EQ(position, 11u);  // the end is the file length
    EXPECT_EQ(stream.Seek(-5, 1, &position), 0);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(stream.Write("WORLD", 5, nullptr), 0);
    EXPECT_NE(stream.Seek(-1, 0, &position), 0);  // before the start: the move's own answer
    // SetSize answers 0 but does not cut the file, which still holds 11 bytes at the end. The
    // written size counts bytes passed to Write, overwrites included: 6 + 5 + 5 = 16.
    EXPECT_EQ(stream.SetSize(3), 0);
    EXPECT_EQ(stream.GetWrittenSize(), 16u);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "hello WORLD");
}

TEST_F(FileOutputStreamTest, UnopenedStreamRefusesToWrite) {
  // The parent directory does not exist, so the open fails.
  CVnFileOutputStream stream((m_dir / "missing" / "item.bin").string());
  EXPECT_FALSE(stream.IsOpen());
  // Starts at 7 to show that a refused write stores 0 in it.
  uint32_t processed = 7;
  EXPECT_EQ(stream.Write("x", 1, &processed), -1);
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(stream.GetWrittenSize(), 0u);
  uint64_t position = 0;
  EXPECT_NE(stream.Seek(0, 0, &position), 0);
}

}  // namespace

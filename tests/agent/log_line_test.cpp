// An agent library's own log lines: appended whole, into folders made when they are missing (also
// when someone removed them after the first line), never through a link planted at the file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "LogLine.h"
#include "tests/testutil/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogLine, MissingFoldersAreMadeAndALinkIsNotFollowed) {
  cg::testing::TempDir dir;
  const std::string file = dir.Sub("var/log/notices.log");
  ASSERT_TRUE(korbase::AppendLogLine(file, "first\nline"));
  ASSERT_TRUE(korbase::AppendLogLine(file, "second"));
  const std::string text = Slurp(file);
  EXPECT_NE(text.find(" first\\nline\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" second\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove_all(dir.Sub("var"));
  EXPECT_TRUE(korbase::AppendLogLine(file, "after the folder went"));
  EXPECT_NE(Slurp(file).find(" after the folder went\n"), std::string::npos);

  const std::string target = dir.Write("elsewhere.txt", "");
  fs::remove(file);
  fs::create_symlink(target, file);
  EXPECT_FALSE(korbase::AppendLogLine(file, "through the link"));
  EXPECT_EQ(Slurp(target), "");
}

}  // namespace

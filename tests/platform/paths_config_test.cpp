/*
 * Checks path joining and splitting, the settings read from the agent tree, and the list of
 * deletions put off until a restart. The fixture points CG_AGENT_ROOT at a temporary folder and
 * reloads the settings, since they are kept between calls. A test that writes a settings file has
 * to reload once more before reading them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/PendingDelete.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

TEST(Paths, JoinAndSplit) {
  struct Case {
    const char* base;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/opt/dlp", "dlp\\x86\\SendTally.so", "/opt/dlp/dlp/x86/SendTally.so"},
      {"/opt/dlp/", "/conf/", "/opt/dlp/conf/"},
      {"/opt/dlp//", "var", "/opt/dlp/var"},
      {"/", "etc", "/etc"},
      {"", "a/b", "a/b"},
      {"/opt", "", "/opt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JoinPath(c.base, c.name), c.joined) << c.base << "+" << c.name;
  EXPECT_EQ(DirName("/opt/dlp/dlphostdata"), "/opt/dlp");
  // The root stays "/" instead of becoming empty; empty means the path has no folder part.
  EXPECT_EQ(DirName("/x"), "/");
  EXPECT_EQ(DirName("name"), "");
  EXPECT_EQ(BaseName("C:\\temp\\Log.json"), "Log.json");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable must be set before the reload, which reads it.
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    ReloadConfigForTesting();
  }
  void TearDown() override {
    // Reloading after the variable is removed keeps later tests from seeing a folder that is about
    // to vanish.
    unsetenv("CG_AGENT_ROOT");
    ReloadConfigForTesting();
  }
  cg::testing::TempDir root_;
};

TEST_F(ConfigTest, DefaultsLiveBelowTheAgentTree) {
  const auto& c = Config();
  EXPECT_EQ(c.agentRoot, root_.path());
  EXPECT_EQ(c.stateDir, root_.Sub("var"));
  EXPECT_EQ(c.runtimeDir, root_.Sub("var/run"));
  EXPECT_EQ(c.registryFile, root_.Sub("conf/registry.reg"));
  EXPECT_FALSE(c.consoleSession.has_value());
  // The call also creates the folder, as the stat below shows, and closes it to other accounts.
  std::string common = CommonAppDataFolder();
  EXPECT_EQ(common, root_.Sub("var/appdata/common"));
  struct stat st;
  ASSERT_EQ(stat(common.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The parents stay traversable: local users reach the RPC socket below var/run.
  ASSERT_EQ(stat(root_.Sub("var").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ConfigTest, SettingsFileOverridesAndIgnoresBadLines) {
  // A relative folder is taken below the agent root and an absolute one as it stands. Unknown keys
  // and lines without a setting are passed over.
  root_.Write("conf/platform.conf",
              "# machine facts\n"
              "state_dir = state\n"
              "runtime_dir=/run/cg\n"
              "console_session = 5\n"
              "language_id = 2052\n"
              "language_id_typo = 1\n"
              "not a setting\n"
              "console_session = -3\n");
  ReloadConfigForTesting();
  const auto& c = Config();
  EXPECT_EQ(c.stateDir, root_.Sub("state"));
  EXPECT_EQ(c.runtimeDir, "/run/cg");
  // The log folder was not set, so it follows the new state folder.
  EXPECT_EQ(c.logDir, root_.Sub("state/log"));
  ASSERT_TRUE(c.consoleSession.has_value());
  EXPECT_EQ(*c.consoleSession, 5u);  // the later, invalid line does not replace it
  ASSERT_TRUE(c.languageId.has_value());
  EXPECT_EQ(*c.languageId, 2052);
}

TEST_F(ConfigTest, PendingDeletionsRemoveFilesAndEmptyFoldersOnly) {
  std::string file = root_.Write("scratch/a.tmp", "x");
  std::string full = root_.Write("keep/inner.txt", "x");
  // The file is listed before its folder, which is empty only once the file is gone.
  ASSERT_TRUE(DeleteAtRestart(file));
  ASSERT_TRUE(DeleteAtRestart(root_.Sub("scratch")));
  ASSERT_TRUE(DeleteAtRestart(root_.Sub("keep")));  // not empty: stays listed
  ASSERT_TRUE(DeleteAtRestart(root_.Sub("gone")));
  EXPECT_FALSE(DeleteAtRestart("bad\nline"));
  // Counts a.tmp and scratch. The full folder stays and the path that never existed adds nothing.
  EXPECT_EQ(ProcessPendingDeletions(), 2);
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0);
  EXPECT_NE(stat(root_.Sub("scratch").c_str(), &st), 0);
  EXPECT_EQ(stat(full.c_str(), &st), 0);
  EXPECT_EQ(ProcessPendingDeletions(), 0);  // "keep" is retried and still not removable
}

}  // namespace
}  // namespace cg::platform

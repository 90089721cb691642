// The installed host end to end: start, logs, code-page hook, missing libraries, clean stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

constexpr const char* kLoggerReady = "[dlp][]KORBase::Logger init succeed.";
constexpr const char* kLoaded = "[dlp][chanelguard] dlphostdata loaded channelguardmod.";
constexpr const char* kUnloaded = "[dlp][chanelguard] dlphostdata unloaded channelguardmod.";

TEST(HostLifecycle, StartsLogsAndStopsCleanly) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  std::string log = tree.Log();
  EXPECT_LT(log.find(kLoggerReady), log.find(kLoaded));
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  log = tree.Log();
  EXPECT_NE(log.find(kUnloaded), std::string::npos) << log;
  EXPECT_NE(host.Stderr().find("dlphostdata: stopped"), std::string::npos);
}

TEST(HostLifecycle, CodePageHookLoadsOnlyForEnglishUnitedStates) {
  struct Case {
    const char* language;
    bool loaded;
  } cases[] = {{"1033", true}, {"2052", false}};
  for (const auto& c : cases) {
    AgentTreeCopy tree;
    tree.dir().Write("conf/platform.conf", std::string("language_id = ") + c.language + "\n");
    HostProcess host(tree);
    ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
    // The hook loads at the end of the attach sequence, after the log line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.MapsContain("vnconvertengbk.so"), c.loaded) << c.language;
    EXPECT_EQ(host.Stop(), 0);
  }
}

TEST(HostLifecycle, MissingFrameworkLeavesTheModuleRunningWithoutLogs) {
  AgentTreeCopy tree;
  std::filesystem::remove(tree.Path("KORBase.so"));
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForStderr("dlphostdata: running")) << host.Stderr();
  EXPECT_NE(host.Stderr().find("cannot load the agent framework"), std::string::npos);
  EXPECT_TRUE(host.MapsContain("ChannelGuard.so"));
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_EQ(tree.Log(), "");
}

TEST(HostLifecycle, MissingModuleIsAClearFailure) {
  AgentTreeCopy tree;
  std::filesystem::remove(tree.Path("ChannelGuard.so"));
  HostProcess host(tree);
  EXPECT_EQ(host.Wait(), 1);
  EXPECT_NE(host.Stderr().find("cannot load the module"), std::string::npos) << host.Stderr();
}

TEST(HostLifecycle, ProcessesPendingDeletionsAtStart) {
  AgentTreeCopy tree;
  std::string stale = tree.dir().Write("var/appdata/common/dlptemp/st1234/leftover.doc", "x");
  tree.dir().Write("var/appdata/common/pending-delete.list",
                   stale + "\n" + tree.Path("var/appdata/common/dlptemp/st1234") + "\n");
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForStderr("dlphostdata: running")) << host.Stderr();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("var/appdata/common/dlptemp/st1234")));
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace cg::testing

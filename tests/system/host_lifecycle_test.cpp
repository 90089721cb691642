// The installed host end to end: start, logs, code-page hook, missing libraries, clean stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

constexpr const char* kLoggerReady = "[dlp][]KORBase::Logger init succeed.";
// The tests that need the log wait for this line before looking at anything else.
constexpr const char* kLoaded = "[dlp][chanelguard] dlphostdata loaded channelguardmod.";
constexpr const char* kUnloaded = "[dlp][chanelguard] dlphostdata unloaded channelguardmod.";

TEST(HostLifecycle, StartsLogsAndStopsCleanly) {
  AgentTreeCopy tree;
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
  std::string log = tree.Log();
  // This also fails when the logger line is missing, since find then returns npos, the largest
  // value.
  EXPECT_LT(log.find(kLoggerReady), log.find(kLoaded));
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  // Read again because the unload line is written only while the host stops.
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
    // Written before the host is created, so the language is in place when the module attaches.
    tree.dir().Write("conf/platform.conf", std::string("language_id = ") + c.language + "\n");
    HostProcess host(tree);
    ASSERT_TRUE(host.WaitForLog(kLoaded)) << host.Stderr();
    // The hook loads at the end of the attach sequence, after the log line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Looks at the libraries mapped into the host process, so it sees the hook itself and not a
    // message about it.
    EXPECT_EQ(host.MapsContain("vnconvertengbk.so"), c.loaded) << c.language;
    EXPECT_EQ(host.Stop(), 0);
  }
}

// Without KORBase.so the agent log stays empty, so waiting for kLoaded would never succeed. Start
// and failure are both read from stderr instead.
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
  // Wait, not Stop: the host has to end by itself, and 1 is its own exit status.
  EXPECT_EQ(host.Wait(), 1);
  EXPECT_NE(host.Stderr().find("cannot load the module"), std::string::npos) << host.Stderr();
}

TEST(HostLifecycle, ProcessesPendingDeletionsAtStart) {
  AgentTreeCopy tree;
  std::string stale = tree.dir().Write("var/appdata/common/dlptemp/st1234/leftover.doc", "x");
  // The file is listed before its folder, so a reader going from top to bottom finds the folder
  // empty when it gets there.
  tree.dir().Write("var/appdata/common/pending-delete.list",
                   stale + "\n" + tree.Path("var/appdata/common/dlptemp/st1234") + "\n");
  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForStderr("dlphostdata: running")) << host.Stderr();
  // Checked without polling: the deletions have to be finished by the time the host reports that
  // it is running.
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("var/appdata/common/dlptemp/st1234")));
  EXPECT_EQ(host.Stop(), 0);
}

// A host that cannot serve the tree does not stay up looking healthy: it says why in one line and
// exits with status 1, and a host that serves keeps serving.
TEST(HostLifecycle, AHostThatCannotServeExitsWithOneLine) {
  // This host runs through all the cases. It is the rival in the first one, and at the end it must
  // still answer.
  AgentTreeCopy served;
  HostProcess first(served);
  ASSERT_TRUE(first.WaitForStderr("dlphostdata: running")) << first.Stderr();

  struct Case {
    const char* name;
    // Null means the case uses the tree that the first host already serves; otherwise it gets a
    // fresh tree, spoiled before the host starts.
    std::function<void(const AgentTreeCopy&)> spoil;  // what makes the tree unusable, or nothing
    // A fixed part of the reason. For the second host it stops before the process id, which
    // changes from run to run.
    const char* told;
  } cases[] = {
      {"a second host on the same tree", nullptr, "another host (pid "},
      {"a runtime folder that is a file",
       [](const AgentTreeCopy& tree) { tree.dir().Write("var/run", "not a folder"); },
       "runtime folder unusable"},
  };
  for (const Case& c : cases) {
    // Declared before the second host, so the tree is destroyed after the process that uses it.
    std::unique_ptr<AgentTreeCopy> own;
    if (c.spoil) {
      own = std::make_unique<AgentTreeCopy>();
      c.spoil(*own);
    }
    // Both branches are lvalues of the same type, so the host gets the tree itself and no copy is
    // made.
    HostProcess second(own ? *own : served);
    EXPECT_EQ(second.Wait(), 1) << c.name << ": " << second.Stderr();
    const std::string err = second.Stderr();
    EXPECT_NE(err.find(std::string("dlphostdata: cannot serve: ")), std::string::npos)
        << c.name << ": " << err;
    EXPECT_NE(err.find(c.told), std::string::npos) << c.name << ": " << err;
    // A host that gives up must not have announced itself first, because "dlphostdata: running" is
    // what other tests take as the sign of a good start.
    EXPECT_EQ(err.find("running"), std::string::npos) << c.name << ": " << err;
  }
  // The first host still answers on its socket.
  EXPECT_EQ(RunTool(served, "cgctl", {"print", "--text", "x"}), "unanswered");
  EXPECT_EQ(first.Stop(), 0) << first.Stderr();
}

}  // namespace
}  // namespace cg::testing

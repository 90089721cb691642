// dlpagent usb watch: volumes mounted below the mount roots are guarded as they appear, an eject
// takes the volume with its view, and stopping the watcher takes its views away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <filesystem>

#include "tests/guards/usb/UsbWorld.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real watcher as a child process on a tmpfs volume and judges it from outside, by the
// mount table, its output and programs that write to the volume. The fixture prepares a temporary
// mount root and a host; each test then mounts the stick and starts the watcher in the order it
// wants to examine. The watcher acts in its own time, so tests poll with Eventually, which by
// default checks 100 times, 100 ms apart, and once more at the end.
template <typename F>
bool Eventually(F done, int tenths = 100) {
  for (int i = 0; i < tenths; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class UsbWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FuseUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    roots_ = std::make_unique<TempDir>();
    stick_ = roots_->path() + "/alice/STICK";
    fs::create_directories(stick_);
    // Limiting the watcher to the temporary root keeps it away from volumes the machine really has
    // mounted.
    world_ = std::make_unique<UsbWorld>("mount_roots = " + roots_->path());
    ASSERT_NO_FATAL_FAILURE(world_->StartHost());
  }
  void TearDown() override {
    StopWatcher();
    // googletest runs TearDown after a skip too; an empty path means SetUp stopped before there
    // was anything to undo.
    if (stick_.empty()) return;
    ForceUnmountViews(stick_);
    // Each call takes off only the topmost mount, so a view over a volume needs two rounds; the
    // bound keeps a stubborn mount from looping forever.
    for (int i = 0; i < 5 && !MountsAt(stick_).empty(); ++i) ::umount2(stick_.c_str(), MNT_DETACH);
    if (world_ != nullptr) world_->TearDown();
  }
  void StartWatcher() {
    const std::string out = world_->scratch() + "/watch.out";
    watcher_ = ::fork();
    if (watcher_ == 0) {
      ::setenv("CG_AGENT_ROOT", world_->tree().dir().path().c_str(), 1);
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      (void)f;
      const std::string exe = world_->tree().Path("bin/dlpagent");
      ::execl(exe.c_str(), exe.c_str(), "usb", "watch", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit keeps the forked copy from running the test program's
      // exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    ASSERT_TRUE(Eventually([&] { return WatchOutput().find("watching") != std::string::npos; }));
  }
  int StopWatcher() {
    if (watcher_ <= 0) return -1;
    ::kill(watcher_, SIGTERM);
    int status = 0;
    ::waitpid(watcher_, &status, 0);
    watcher_ = -1;
    // A death by signal is mapped as a shell does it: an unhandled SIGTERM gives 128 + 15 = 143,
    // so 0 proves that the watcher caught the signal and ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string WatchOutput() const { return ReadFile(world_->scratch() + "/watch.out"); }
  void MountStick() {
    ASSERT_EQ(::mount("cgt19stick", stick_.c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
  }

  std::unique_ptr<TempDir> roots_;
  std::string stick_;
  std::unique_ptr<UsbWorld> world_;
  pid_t watcher_ = -1;
};

TEST_F(UsbWatch, GuardsANewVolumeAndCompletesItsEject) {
  ASSERT_NO_FATAL_FAILURE(StartWatcher());
  ASSERT_NO_FATAL_FAILURE(MountStick());
  ASSERT_TRUE(Eventually([&] { return ViewMountedAt(stick_); })) << WatchOutput();
  EXPECT_NE(WatchOutput().find("guarding " + stick_), std::string::npos);

  const std::string clean = world_->Source("clean.txt", "nothing to see\n");
  const std::string blocked = world_->Source("plan.txt", "PROJECT-ORCHID\n");
  EXPECT_EQ(world_->Run({"cp", clean, stick_ + "/clean.txt"}).status, 0) << world_->GuardLog();
  EXPECT_NE(world_->Run({"cp", blocked, stick_ + "/plan.txt"}).status, 0);
  EXPECT_FALSE(fs::exists(stick_ + "/plan.txt"));

  // A desktop's eject unmounts the topmost mount: the view. The volume follows it.
  ASSERT_EQ(::umount2(stick_.c_str(), 0), 0) << strerror(errno);
  // The unmount above removed one layer only, so the table becomes empty only once the watcher has
  // unmounted the volume as well.
  EXPECT_TRUE(Eventually([&] { return MountsAt(stick_).empty(); }))
      << WatchOutput() << ::testing::PrintToString(MountsAt(stick_));
  EXPECT_NE(WatchOutput().find("ejected " + stick_), std::string::npos) << WatchOutput();
}

TEST_F(UsbWatch, StoppingTheWatcherTakesItsViewsAway) {
  ASSERT_NO_FATAL_FAILURE(MountStick());
  ASSERT_NO_FATAL_FAILURE(StartWatcher());  // a volume already mounted is guarded at start
  ASSERT_TRUE(Eventually([&] { return ViewMountedAt(stick_); })) << WatchOutput();
  // StopWatcher waits for the process to end, so the checks below need no polling.
  EXPECT_EQ(StopWatcher(), 0);
  EXPECT_FALSE(ViewMountedAt(stick_));
  EXPECT_EQ(MountsAt(stick_).size(), 1u) << "the volume stays mounted";
}

}  // namespace
}  // namespace cg::testing

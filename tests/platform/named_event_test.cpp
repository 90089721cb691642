// Named auto-reset events on POSIX named semaphores: created non-signalled, shared by name, reset
// by a wait, removed with their creator.
#include "platform/NamedEvent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Config.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

using namespace std::chrono_literals;

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = "cgevt" + std::to_string(getpid()) + "_";
    root_.Write("conf/platform.conf", "shm_prefix = " + prefix_ + "\n");
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    ReloadConfigForTesting();
  }
  void TearDown() override {
    unsetenv("CG_AGENT_ROOT");
    ReloadConfigForTesting();
  }
  cg::testing::TempDir root_;
  std::string prefix_;
};

TEST_F(NamedEventTest, AnEventIsSharedByNameAndResetByAWait) {
  const char* name = "{4F8CAD9A-7A8F-464A-AD3E-FED437544F48}";
  auto creator = NamedEvent::CreateOrOpen(name);
  ASSERT_NE(creator, nullptr);
  EXPECT_TRUE(creator->created());
  EXPECT_EQ(creator->objectName(), "/" + prefix_ + name);
  EXPECT_FALSE(creator->Wait(0ms));  // created non-signalled

  auto other = NamedEvent::CreateOrOpen(name, /*initiallySet=*/true);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->created());
  EXPECT_FALSE(other->Wait(0ms));  // an existing event keeps its state

  other->Set();
  other->Set();  // still one signal
  EXPECT_TRUE(creator->Wait(0ms));
  EXPECT_FALSE(creator->Wait(0ms));  // auto-reset

  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    other->Set();
  });
  EXPECT_TRUE(creator->Wait(5000ms));
  setter.join();

  const std::string file = "/dev/shm/sem." + creator->objectName().substr(1);
  EXPECT_TRUE(std::filesystem::exists(file));
  creator.reset();
  other.reset();
  EXPECT_FALSE(std::filesystem::exists(file));  // gone with its creator
}

TEST_F(NamedEventTest, NamesThatCannotBeMappedAreRefused) {
  EXPECT_EQ(NamedEvent::CreateOrOpen(""), nullptr);
  EXPECT_EQ(NamedEvent::CreateOrOpen(std::string_view("a\0b", 3)), nullptr);
}

}  // namespace
}  // namespace cg::platform

/*
 * These tests put threads against the shared sections in two ways: many readers creating the same
 * switch block at once, and readers running while a writer keeps publishing. The threads only
 * count failures in atomics, and the main thread checks the counts after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "tests/testutil/log_capture.h"
#include "shm_fixture.h"

namespace cg {
namespace {

using testing::LogCapture;
using testing::ShmSections;

constexpr int kReaders = 8;

TEST(SharedBlocksConcurrencyTest, FirstReadersRacingToCreateTheBlockAllSucceed) {
  ShmSections sections;
  LogCapture log;
  for (int round = 0; round < 20; ++round) {
    // A new name each round means the section does not exist yet, so the creation race is run 20
    // times and not just once.
    const std::string name = sections.NewName("race");
    // The latch holds the threads until all eight have arrived, so their first reads overlap as
    // far as possible.
    std::latch start(kReaders);
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        start.arrive_and_wait();
        SwitchReading reading = ReadChannelSwitch(SwitchBlock::kOutlookChannel, name);
        if (!reading.mapped || reading.value != 0) ++failures;
      });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SharedBlocksConcurrencyTest, ReadersSeeOnlyPublishedValuesWhileTheAgentRewrites) {
  ShmSections sections;
  const std::string switches = sections.NewName("switch");
  const std::string settings = sections.NewName("settings", false);
  // Both sections are published before any thread starts. Otherwise a reader could create the
  // switch block itself and see 0, which the check below counts as bad.
  ASSERT_TRUE(PublishChannelSwitch(23, 1, {switches, {}}).ok());
  SettingsBlock first, second;
  first.SetBigFileLimit(1000);
  second.SetBigFileLimit(2000);
  ASSERT_TRUE(PublishSettingsBlock(first, {settings, {}}).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread agent([&] {
    for (int i = 0; !stop.load(); ++i) {
      (void)PublishChannelSwitch(23, i % 2 == 0 ? 2 : 1, {switches, {}});
      (void)PublishSettingsBlock(i % 2 == 0 ? second : first, {settings, {}});
    }
  });
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        SwitchReading reading = ReadChannelSwitch(23, switches);
        if (!reading.mapped || (reading.value != 1 && reading.value != 2)) ++bad;
        SettingsBlock image;
        // The image copy is not atomic, so only its success is certain while the agent writes.
        if (!ReadSettingsBlock(&image, settings)) ++bad;
        ++reads;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  // The writer loops until it sees this flag, so the flag must be set before the join. Setting it
  // after the readers have finished keeps the writer active through all their reads.
  stop = true;
  agent.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(reads.load(), kReaders * 200);
}

}  // namespace
}  // namespace cg

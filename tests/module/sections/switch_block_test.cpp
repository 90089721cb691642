/*
 * These tests cover a block of one-byte switches in shared memory: a table indexed by sub-channel,
 * and a separate prompt switch far behind it. Readers open the section by name for each query,
 * creating it zero-filled when it is missing, and publishers write single bytes into it. Raw
 * writes at literal offsets stand in for one side while the code under test plays the other. The
 * last test exercises the view class, which holds one section and one mapping at a time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "sections/SharedMemoryView.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "tests/testutil/log_capture.h"
#include "shm_fixture.h"

namespace cg {
namespace {

using testing::LogCapture;
using testing::ShmSections;

class SwitchBlockTest : public ::testing::Test {
 protected:
  // A switch block published by the test itself, byte by byte at the documented offsets.
  std::string PublishedBlock() {
    std::string name = sections_.NewName("switch");
    EXPECT_TRUE(ShmSections::Create(name, SwitchBlock::kSize));
    return name;
  }

  ShmSections sections_;
  LogCapture log_;
};

// Unlike the settings block, a missing switch block is created by whoever reads it first, with
// mode 0600 and its full size. The reading then counts as mapped with value 0, and nothing is
// logged.
TEST_F(SwitchBlockTest, FirstReaderCreatesAnAllZeroBlockOnlyItsAccountCanOpen) {
  const std::string name = sections_.NewName("switch");
  SwitchReading outlook = ReadChannelSwitch(SwitchBlock::kOutlookChannel, name);
  EXPECT_TRUE(outlook.mapped);
  EXPECT_EQ(outlook.value, 0);

  struct stat st {};
  ASSERT_TRUE(ShmSections::Stat(name, &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(static_cast<size_t>(st.st_size), SwitchBlock::kSize);

  for (int index = 0; index < SwitchBlock::kChannelCount; ++index) {
    EXPECT_EQ(ReadChannelSwitch(index, name).value, 0) << index;
  }
  SwitchReading prompt = ReadPromptSwitch(name);
  EXPECT_TRUE(prompt.mapped);
  EXPECT_EQ(prompt.value, 0);
  EXPECT_TRUE(log_.Lines().empty());
}

// The table covers bytes 36 to 99, so index 23 is byte 59 and index 63 is byte 99. The neighbours
// at 35 and 100 would show up as wrong values if the base or the length were off by one.
TEST_F(SwitchBlockTest, ReadsTheBytesTheAgentPublished) {
  const std::string name = PublishedBlock();
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 0, 7));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 23, 2));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 63, 255));
  // Neighbours of the switch table that must not be taken for switches.
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 35, 9));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 100, 9));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 108264, 1));

  EXPECT_EQ(ReadChannelSwitch(0, name).value, 7);
  EXPECT_EQ(ReadChannelSwitch(1, name).value, 0);
  EXPECT_EQ(ReadChannelSwitch(23, name).value, 2);
  EXPECT_EQ(ReadChannelSwitch(62, name).value, 0);
  // The byte is widened as unsigned: 255 stays 255 and does not become -1.
  EXPECT_EQ(ReadChannelSwitch(63, name).value, 255);
  EXPECT_EQ(ReadPromptSwitch(name).value, 1);

  // A changed setting takes effect at the next read.
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 23, 1));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 108264, 0));
  EXPECT_EQ(ReadChannelSwitch(23, name).value, 1);
  EXPECT_EQ(ReadPromptSwitch(name).value, 0);
}

TEST_F(SwitchBlockTest, SubChannelsOutsideTheTableReadZeroWithoutOpeningTheBlock) {
  const std::string published = PublishedBlock();
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(published, 35, 5));   // just before index 0
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(published, 100, 5));  // just after index 63
  // Without the range check, -1 would read byte 35 and 64 would read byte 100, both set to 5
  // above. These readings still report mapped, so a caller cannot tell an index outside the table
  // from a switch that is off.
  for (int index : {-1, 64, -1000, 1 << 30}) {
    SwitchReading reading = ReadChannelSwitch(index, published);
    EXPECT_TRUE(reading.mapped) << index;
    EXPECT_EQ(reading.value, 0) << index;
  }
  const std::string missing = sections_.NewName("switch");
  EXPECT_EQ(ReadChannelSwitch(64, missing).value, 0);
  struct stat st {};
  // An index inside the table would have created the section, so its absence shows that the range
  // check comes before any opening.
  EXPECT_FALSE(ShmSections::Stat(missing, &st));
}

TEST_F(SwitchBlockTest, RefusesAShortBlockWithALogLine) {
  const std::string name = sections_.NewName("switch");
  // One byte is missing at the end, while the switch written at byte 59 lies well inside. The size
  // check refuses the whole block, so the value stays 0 and the error is EINVAL.
  ASSERT_TRUE(ShmSections::Create(name, SwitchBlock::kSize - 1));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 23, 2));

  SwitchReading reading = ReadChannelSwitch(23, name);
  EXPECT_FALSE(reading.mapped);
  EXPECT_EQ(reading.value, 0);
  EXPECT_EQ(reading.error, static_cast<uint32_t>(EINVAL));
  auto lines = log_.Containing("fewer than the 108268");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, kLogFailure);
  EXPECT_NE(lines[0].second.find(name), std::string::npos);
  EXPECT_FALSE(ReadPromptSwitch(name).mapped);
}

// A section of size 0 can mean that its creator is between shm_open and ftruncate. The reader
// therefore waits for a limited time before it refuses, and a wait that succeeds logs nothing.
TEST_F(SwitchBlockTest, WaitsForABlockAnotherProcessIsStillSizing) {
  // Another creator has made the section but not yet given it its size.
  const std::string name = sections_.NewName("switch");
  ASSERT_TRUE(ShmSections::Create(name, 0));
  std::thread creator([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string object = platform::SharedMemoryObjectName(name);
    // Plain POSIX calls are used because ShmSections::Create would replace the section, while this
    // must give its size to the one the reader may already have open.
    int fd = shm_open(object.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SwitchBlock::kSize), 0);
    uint8_t on = 2;
    ASSERT_EQ(pwrite(fd, &on, 1, 36 + 23), 1);
    close(fd);
  });
  SwitchReading reading = ReadChannelSwitch(23, name);
  creator.join();
  EXPECT_TRUE(reading.mapped);
  EXPECT_EQ(reading.value, 2);
  EXPECT_TRUE(log_.Lines().empty());

  // A section that stays empty is refused once the wait is over.
  const std::string stuck = sections_.NewName("switch");
  ASSERT_TRUE(ShmSections::Create(stuck, 0));
  EXPECT_FALSE(ReadChannelSwitch(23, stuck).mapped);
  EXPECT_EQ(log_.Containing("holds 0 bytes").size(), 1u);
}

TEST_F(SwitchBlockTest, RefusesABlockOthersMayWrite) {
  const std::string name = sections_.NewName("switch");
  // Mode 0622 lets group and others write. The size is right, so the refusal rests on the
  // permission bits alone.
  ASSERT_TRUE(ShmSections::Create(name, SwitchBlock::kSize, 0622));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36 + 23, 2));

  SwitchReading reading = ReadChannelSwitch(23, name);
  EXPECT_FALSE(reading.mapped);
  EXPECT_EQ(reading.value, 0);
  EXPECT_EQ(reading.error, static_cast<uint32_t>(EACCES));
  EXPECT_EQ(log_.Containing("may be written by another account").size(), 1u);

  // The publisher applies the same rule as the reader and does not repair the mode: it reports
  // kPermissionDenied, where the reader gives EACCES.
  const Status refused = PublishChannelSwitch(23, 1, {name, {}});
  EXPECT_EQ(refused.code(), StatusCode::kPermissionDenied);
  EXPECT_NE(refused.message().find("another account"), std::string::npos);
}

TEST_F(SwitchBlockTest, PublisherWritesWhatReadersRead) {
  const std::string name = sections_.NewName("switch");
  const PublishTarget target{name, {}};
  // The first publish creates the section. The later ones must change only their own byte, as the
  // reads below find all three values together.
  ASSERT_TRUE(PublishChannelSwitch(23, 2, target).ok());
  ASSERT_TRUE(PublishChannelSwitch(11, 1, target).ok());
  ASSERT_TRUE(PublishPromptSwitch(true, target).ok());

  struct stat st {};
  ASSERT_TRUE(ShmSections::Stat(name, &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ShmSections::Read(name, 36 + 23, 1), std::vector<uint8_t>{2});
  EXPECT_EQ(ShmSections::Read(name, 108264, 1), std::vector<uint8_t>{1});
  EXPECT_EQ(ReadChannelSwitch(23, name).value, 2);
  EXPECT_EQ(ReadChannelSwitch(11, name).value, 1);
  EXPECT_EQ(ReadPromptSwitch(name).value, 1);

  ASSERT_TRUE(PublishPromptSwitch(false, target).ok());
  EXPECT_EQ(ReadPromptSwitch(name).value, 0);

  // An index outside the table is an error for the publisher, whereas ReadChannelSwitch quietly
  // answers 0 for it.
  const Status above = PublishChannelSwitch(64, 1, target);
  EXPECT_EQ(above.code(), StatusCode::kInvalidArgument);
  const Status below = PublishChannelSwitch(-1, 1, target);
  EXPECT_EQ(below.code(), StatusCode::kInvalidArgument);
  EXPECT_FALSE(below.message().empty());

  // A block left short by someone else is grown to its layout, keeping what it held.
  const std::string shortName = sections_.NewName("switch");
  // At 64 bytes the block holds index 5, byte 41, but not the prompt switch at 108264. A reader
  // would refuse this block for its size; publishing grows it first, and both values can then be
  // read.
  ASSERT_TRUE(ShmSections::Create(shortName, 64));
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(shortName, 36 + 5, 3));
  ASSERT_TRUE(PublishPromptSwitch(true, {shortName, {}}).ok());
  EXPECT_EQ(ReadChannelSwitch(5, shortName).value, 3);
  EXPECT_EQ(ReadPromptSwitch(shortName).value, 1);
}

TEST_F(SwitchBlockTest, ViewKeepsOneSectionAndOneMapping) {
  const std::string name = PublishedBlock();
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 36, 4));
  SharedMemoryView view;
  EXPECT_EQ(view.Map(0, SwitchBlock::kSize, ShmAccess::kRead), nullptr);  // nothing held
  ASSERT_TRUE(view.CreateOrOpen(name, SwitchBlock::kSize, ShmAccess::kRead));
  EXPECT_FALSE(view.Created());
  // Held already: answers true at once, even for another name.
  EXPECT_TRUE(view.CreateOrOpen("{never-created}", 1, ShmAccess::kRead));
  const void* first = view.Map(0, SwitchBlock::kSize, ShmAccess::kRead);
  ASSERT_NE(first, nullptr);
  // Once a mapping exists, Map returns it whatever size is asked for, so a caller that needs a
  // larger range must close the view first.
  EXPECT_EQ(view.Map(0, 1, ShmAccess::kRead), first);
  EXPECT_EQ(static_cast<const uint8_t*>(first)[36], 4);
  // Closing matters before the view is used again. While a section is held, CreateOrOpen answers
  // true for any name, as shown above.
  view.Close();
  EXPECT_FALSE(view.Held());

  // Open never creates.
  const std::string missing = sections_.NewName("switch");
  EXPECT_FALSE(view.Open(missing, SwitchBlock::kSize, ShmAccess::kRead));
  struct stat st {};
  EXPECT_FALSE(ShmSections::Stat(missing, &st));
  EXPECT_TRUE(log_.Lines().empty());

  // A view opened for reading cannot be mapped for writing.
  ASSERT_TRUE(view.Open(name, SwitchBlock::kSize, ShmAccess::kRead));
  // Nothing has been mapped since this Open, so the null comes from the access mode and not from
  // an earlier mapping.
  EXPECT_EQ(view.Map(0, SwitchBlock::kSize, ShmAccess::kReadWrite), nullptr);
}

}  // namespace
}  // namespace cg

// The publisher reads back what it published: a missing block is reported and not created, a block
// it may not trust is refused with a reason, and a root publisher trusts the account it writes for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "shm_fixture.h"

namespace cg {
namespace {

using testing::ShmSections;

// A read's outcome in words: "published", "not published", or "refused: " and the reason.
std::string Outcome(const Result<PublishedBlock>& found) {
  // The value may be read only after ok() has been checked.
  if (!found.ok()) return "refused: " + found.status().message();
  return *found == PublishedBlock::kPublished ? "published" : "not published";
}

class PublishedBlocksTest : public ::testing::Test {
 protected:
  // Tests call these once per block and keep the name, so that writer and reader open the same
  // section.
  std::string SwitchName() { return sections_.NewName("switch"); }
  std::string SettingsName() { return sections_.NewName("settings", /*globalPrefix=*/false); }

  ShmSections sections_;
};

TEST_F(PublishedBlocksTest, MissingBlocksAreReportedAndNotCreated) {
  const std::string switchName = SwitchName(), settingsName = SettingsName();
  PublishedSwitches switches;
  // A value set beforehand shows that a read which finds no block leaves the caller's object
  // alone. The 9 log fragments below do the same for the settings.
  switches.prompt = 7;
  EXPECT_EQ(Outcome(ReadPublishedSwitches(&switches, {switchName, {}})), "not published");
  EXPECT_EQ(switches.prompt, 7);
  SettingsBlock image;
  image.SetLogFragments(9);
  EXPECT_EQ(Outcome(ReadPublishedSettingsBlock(&image, {settingsName, {}})), "not published");
  EXPECT_EQ(image.LogFragments(), 9u);

  // Looked up after both reads, because a read that opened its section with a create flag would
  // have left one behind.
  struct stat st {};
  EXPECT_FALSE(ShmSections::Stat(switchName, &st));
  EXPECT_FALSE(ShmSections::Stat(settingsName, &st));
}

TEST_F(PublishedBlocksTest, ReadsBackWhatWasPublished) {
  const PublishTarget switchTarget{SwitchName(), {}};
  // The four calls write to one section and must add up: a later one may not wipe what an earlier
  // one stored.
  ASSERT_TRUE(PublishChannelSwitch(0, 5, switchTarget).ok());
  ASSERT_TRUE(PublishChannelSwitch(23, 2, switchTarget).ok());
  ASSERT_TRUE(PublishChannelSwitch(63, 255, switchTarget).ok());
  ASSERT_TRUE(PublishPromptSwitch(true, switchTarget).ok());
  // Neighbours of the switch table belong to other consumers.
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(switchTarget.sectionName, 35, 9));
  // The 9s at offsets 35 and 100 are absent from the expected values, so a read from the wrong
  // offset would bring one into the comparison.
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(switchTarget.sectionName, 100, 9));

  PublishedSwitches switches;
  ASSERT_EQ(Outcome(ReadPublishedSwitches(&switches, switchTarget)), "published");
  // Starts from the defaults, so channels that were not published must read back as a fresh object
  // has them.
  PublishedSwitches expected;
  expected.channels[0] = 5;
  expected.channels[23] = 2;
  expected.channels[63] = 255;
  EXPECT_EQ(switches.channels, expected.channels);
  EXPECT_EQ(switches.prompt, 1);

  const PublishTarget settingsTarget{SettingsName(), {}};
  SettingsBlock image;
  image.SetBigFileLimit(4096);
  ASSERT_TRUE(image.SetSeverityEntry(0, {"高", 3, 80}));
  ASSERT_TRUE(image.SetSeverityCount(1));
  ASSERT_TRUE(PublishSettingsBlock(image, settingsTarget).ok());
  SettingsBlock again;
  ASSERT_EQ(Outcome(ReadPublishedSettingsBlock(&again, settingsTarget)), "published");
  // Comparing the whole image also covers fields that this test does not set.
  EXPECT_EQ(again.Bytes(), image.Bytes());
}

TEST_F(PublishedBlocksTest, RefusesBlocksItCannotTrustWithAReason) {
  // Each case has one ground for refusal. The short blocks have mode 0600, so only their size is
  // wrong; the full-size ones differ in mode, where 0622 lets group and others write and 0620 the
  // group alone.
  struct Case {
    const char* name;
    bool settings;
    size_t size;
    mode_t mode;
    StatusCode code;
  } cases[] = {
      {"short switch block", false, SwitchBlock::kSize - 1, 0600, StatusCode::kCorrupt},
      {"short settings block", true, 100, 0600, StatusCode::kCorrupt},
      {"switch block others may write", false, SwitchBlock::kSize, 0622,
       StatusCode::kPermissionDenied},
      {"settings block the group may write", true, SettingsBlock::kSize, 0620,
       StatusCode::kPermissionDenied},
  };
  for (const Case& c : cases) {
    const std::string name = c.settings ? SettingsName() : SwitchName();
    ASSERT_TRUE(ShmSections::Create(name, c.size, c.mode)) << c.name;
    // Starts as a success, so a branch that failed to assign the outcome would fail the check
    // below.
    Result<PublishedBlock> found = PublishedBlock::kPublished;
    if (c.settings) {
      SettingsBlock image;
      // A refused block must not reach the caller's image, so the 3 has to survive the read.
      image.SetLogFragments(3);
      found = ReadPublishedSettingsBlock(&image, {name, {}});
      EXPECT_EQ(image.LogFragments(), 3u) << c.name;
    } else {
      PublishedSwitches switches;
      found = ReadPublishedSwitches(&switches, {name, {}});
    }
    EXPECT_FALSE(found.ok()) << c.name;
    EXPECT_EQ(found.status().code(), c.code) << c.name;
    // The reason has to name the section, so that a log reader can tell which block was refused.
    const std::string& why = found.status().message();
    EXPECT_NE(why.find(name), std::string::npos) << c.name << ": " << why;
  }
}

TEST_F(PublishedBlocksTest, RootTrustsTheBlocksOfTheAccountItPublishesFor) {
  // Giving a section to another account takes root, so other users see this test as skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to publish for another account";
  // Ownership is just a number to the system, so no account with this uid has to exist.
  constexpr uint32_t kHostUid = 54321;
  const PublishTarget forHost{SettingsName(), kHostUid};
  SettingsBlock image;
  image.SetLogFragments(10);
  ASSERT_TRUE(PublishSettingsBlock(image, forHost).ok());
  struct stat st {};
  ASSERT_TRUE(ShmSections::Stat(forHost.sectionName, &st));
  // The section belongs to the target account and not to root, which created it.
  EXPECT_EQ(st.st_uid, kHostUid);

  SettingsBlock read;
  // The same block is refused or accepted depending on the target. Without a uid the foreign owner
  // is not accepted, even for root; with the uid it was published for, it is. A reader must
  // therefore pass the target the publisher used.
  EXPECT_EQ(ReadPublishedSettingsBlock(&read, {forHost.sectionName, {}}).status().code(),
            StatusCode::kPermissionDenied);
  EXPECT_EQ(Outcome(ReadPublishedSettingsBlock(&read, forHost)), "published");
  EXPECT_EQ(read.LogFragments(), 10u);

  const PublishTarget switchesForHost{SwitchName(), kHostUid};
  // The switch block follows the same ownership rule as the settings block.
  ASSERT_TRUE(PublishChannelSwitch(23, 2, switchesForHost).ok());
  PublishedSwitches switches;
  EXPECT_EQ(ReadPublishedSwitches(&switches, {switchesForHost.sectionName, {}}).status().code(),
            StatusCode::kPermissionDenied);
  EXPECT_EQ(Outcome(ReadPublishedSwitches(&switches, switchesForHost)), "published");
  EXPECT_EQ(switches.channels[23], 2);
}

}  // namespace
}  // namespace cg

/*
 * These tests drive a fixed-size settings image through a shared-memory section in both
 * directions. ReadSettingsBlock fills an image from a named section, PublishSettingsBlock writes
 * an image out, and the accessors decode the bytes in between. Sections are mostly built with raw
 * writes at literal offsets, so the layout is checked against numbers and not against the image's
 * own setters. A missing, short or foreign-writable section makes the read return false and leaves
 * the image as it was; the last two also log a line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "tests/testutil/log_capture.h"
#include "shm_fixture.h"

namespace cg {
namespace {

using testing::LogCapture;
using testing::ShmSections;

// Also called after a failed read, to show that nothing from the section reached the image. The
// size limits are whole MiB: 104857600 is 100 * 1024 * 1024 and 314572800 is 300 * 1024 * 1024.
void ExpectDefaults(const SettingsBlock& image) {
  EXPECT_EQ(image.TimeLimitSwitch(), 0);
  EXPECT_EQ(image.LogFragments(), 0u);
  EXPECT_EQ(image.BigFileLimit(), 104857600);
  EXPECT_EQ(image.ScanTimeSeconds(), 10.0f);
  EXPECT_EQ(image.BigFileAction(), u"");
  EXPECT_EQ(image.SeverityCount(), 0u);
  EXPECT_TRUE(image.SeverityEntries().empty());
  EXPECT_EQ(image.IsPlus(), 0);
  // The fields nobody here reads carry their defaults too.
  uint32_t at8 = 0, at12 = 0;
  int64_t at24 = 0;
  // The fields at 8, 12 and 24 are picked out of the raw bytes by offset. Copying with memcpy
  // needs no alignment of the byte buffer, which a cast pointer would.
  std::memcpy(&at8, image.Bytes().data() + 8, 4);
  std::memcpy(&at12, image.Bytes().data() + 12, 4);
  std::memcpy(&at24, image.Bytes().data() + 24, 8);
  EXPECT_EQ(at8, 100u);
  EXPECT_EQ(at12, 10u);
  EXPECT_EQ(at24, 314572800);
}

class SettingsBlockTest : public ::testing::Test {
 protected:
  // A new section holds zeros, not the defaults. A field that a test does not write therefore
  // reads as 0 or empty after a successful read, even where a default-constructed image has
  // another value.
  std::string NewBlock(size_t size = SettingsBlock::kSize) {
    std::string name = sections_.NewName("settings", /*globalPrefix=*/false);
    EXPECT_TRUE(ShmSections::Create(name, size));
    return name;
  }
  // Writes the UTF-16 units without a terminator, two bytes each. The text ends where the section
  // still holds zeros, so a shorter text written over a longer one needs its own NUL. A failed
  // assertion here leaves only this helper, not the calling test.
  static void WriteText16(const std::string& name, size_t offset, std::u16string_view text) {
    ASSERT_TRUE(ShmSections::Write(name, offset, text.data(), text.size() * 2));
  }
  static void WriteSeverity(const std::string& name, size_t index, const std::string& text,
                            uint32_t number, int32_t weight) {
    // Entries start at byte 460 and are 136 bytes apart: 128 for the name, 4 for the number, 4 for
    // the weight. Index 1 lies at 596, and index 15 at 2500, ending at 2636.
    const size_t at = 460 + index * 136;
    ASSERT_TRUE(ShmSections::Write(name, at, text.data(), text.size()));
    ASSERT_TRUE(ShmSections::WriteValue(name, at + 128, number));
    ASSERT_TRUE(ShmSections::WriteValue(name, at + 132, weight));
  }

  ShmSections sections_;
  LogCapture log_;
};

// A missing block is an ordinary state: the read returns false but logs nothing, unlike the
// refused blocks in the tests further down.
TEST_F(SettingsBlockTest, MissingBlockLeavesTheDefaults) {
  SettingsBlock image;
  ExpectDefaults(image);
  const std::string missing = sections_.NewName("settings", false);
  EXPECT_FALSE(ReadSettingsBlock(&image, missing));
  ExpectDefaults(image);
  EXPECT_TRUE(log_.Lines().empty());
  // Reading never creates the block.
  struct stat st {};
  EXPECT_FALSE(ShmSections::Stat(missing, &st));
}

TEST_F(SettingsBlockTest, ReadsEveryFieldAtItsOffset) {
  const std::string name = NewBlock();
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 0, 1));
  ASSERT_TRUE(ShmSections::WriteValue<uint32_t>(name, 4, 3));
  // The value needs more than 32 bits. Cut to 32 it would read as 705032704, so a reader using a
  // narrower type fails here.
  ASSERT_TRUE(ShmSections::WriteValue<int64_t>(name, 16, 5000000000LL));
  ASSERT_TRUE(ShmSections::WriteValue<float>(name, 32, 5.0f));
  WriteText16(name, 36, u"audit大文件");
  ASSERT_TRUE(ShmSections::WriteValue<uint32_t>(name, 456, 2));
  // Entry names are UTF-8 bytes, while the action text at 36 is UTF-16. This one-character name
  // takes three bytes.
  WriteSeverity(name, 0, "高", 3, 90);
  WriteSeverity(name, 1, "low", 1, -5);
  WriteSeverity(name, 2, "unused", 9, 9);  // beyond the count in use
  ASSERT_TRUE(ShmSections::WriteValue<uint8_t>(name, 2712, 1));

  SettingsBlock image;
  ASSERT_TRUE(ReadSettingsBlock(&image, name));
  EXPECT_EQ(image.TimeLimitSwitch(), 1);
  EXPECT_EQ(image.LogFragments(), 3u);
  EXPECT_EQ(image.BigFileLimit(), 5000000000LL);
  EXPECT_EQ(image.ScanTimeSeconds(), 5.0f);
  EXPECT_EQ(image.BigFileAction(), u"audit大文件");
  EXPECT_EQ(image.IsPlus(), 1);
  std::vector<SeverityEntry> entries = image.SeverityEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "高");
  EXPECT_EQ(entries[0].number, 3u);
  EXPECT_EQ(entries[0].weight, 90);
  EXPECT_EQ(entries[1].name, "low");
  EXPECT_EQ(entries[1].number, 1u);
  EXPECT_EQ(entries[1].weight, -5);
  EXPECT_TRUE(log_.Lines().empty());
}

// The reader must stop at the end of a field and not only at a NUL. The action field holds 64
// units, bytes 36 to 163, and the text at 164 follows it directly, so a search for a terminator
// would run on into it.
TEST_F(SettingsBlockTest, UnterminatedTextsAndOverlargeCountsStayInsideTheBlock) {
  const std::string name = NewBlock();
  WriteText16(name, 36, std::u16string(64, u'a'));  // fills the field, no NUL
  WriteText16(name, 164, u"next field");
  // SeverityCount() hands back the stored number as it is, while SeverityEntries() stops at the 16
  // entries the block has room for. Code that loops over entries must use the size of the list,
  // not the stored count.
  ASSERT_TRUE(ShmSections::WriteValue<uint32_t>(name, 456, 0xFFFFFFFFu));
  // Each name fills its 128 bytes, so the bytes of the number come right after the last letter.
  for (size_t i = 0; i < 16; ++i) WriteSeverity(name, i, std::string(128, 'n'), i, 0);

  SettingsBlock image;
  ASSERT_TRUE(ReadSettingsBlock(&image, name));
  EXPECT_EQ(image.BigFileAction(), std::u16string(64, u'a'));
  EXPECT_EQ(image.SeverityCount(), 0xFFFFFFFFu);
  std::vector<SeverityEntry> entries = image.SeverityEntries();
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[15].name, std::string(128, 'n'));
  EXPECT_EQ(entries[15].number, 15u);
}

TEST_F(SettingsBlockTest, RefusesAShortBlockWithALogLine) {
  const std::string name = NewBlock(SettingsBlock::kSize - 1);
  // This limit lies well inside the short block. The defaults checked below show that the block is
  // refused whole and not read as far as it goes.
  ASSERT_TRUE(ShmSections::WriteValue<int64_t>(name, 16, 1));
  SettingsBlock image;
  EXPECT_FALSE(ReadSettingsBlock(&image, name));
  ExpectDefaults(image);
  auto lines = log_.Containing("holds 2715 bytes, fewer than the 2716");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, kLogFailure);

  // An empty section is refused the same way.
  log_.Clear();
  const std::string empty = NewBlock(0);
  EXPECT_FALSE(ReadSettingsBlock(&image, empty));
  EXPECT_EQ(log_.Containing("holds 0 bytes").size(), 1u);
}

TEST_F(SettingsBlockTest, RefusesABlockOthersMayWrite) {
  const std::string name = sections_.NewName("settings", false);
  // Mode 0602 adds write permission for others only. The size is right, so the permission bits
  // alone cause the refusal. Create applies the mode with fchmod, which the umask does not reduce.
  ASSERT_TRUE(ShmSections::Create(name, SettingsBlock::kSize, 0602));
  ASSERT_TRUE(ShmSections::WriteValue<int64_t>(name, 16, 1));
  SettingsBlock image;
  EXPECT_FALSE(ReadSettingsBlock(&image, name));
  EXPECT_EQ(image.BigFileLimit(), SettingsBlock::kDefaultBigFileLimit);
  EXPECT_EQ(log_.Containing("may be written by another account").size(), 1u);
}

struct BigCase {
  const char* name;
  int64_t limit;
  uint64_t size;
  bool big;
};

// Content is big when its size is strictly above the limit, and a limit of 0 or less turns the
// rule off.
TEST_F(SettingsBlockTest, BigContentRules) {
  const std::vector<BigCase> cases = {
      {"equal to the limit is not big", 100, 100, false},
      {"one byte more is big", 100, 101, true},
      {"below the limit", 100, 0, false},
      {"the default limit", SettingsBlock::kDefaultBigFileLimit, 104857601, true},
      {"limit 0 makes nothing big", 0, std::numeric_limits<uint64_t>::max(), false},
      {"negative limit makes nothing big", -1, std::numeric_limits<uint64_t>::max(), false},
      {"sizes compare unsigned", std::numeric_limits<int64_t>::max(),
       std::numeric_limits<uint64_t>::max(), true},
      {"4 GiB file against a 5 GB limit", 5000000000LL, 4294967296ULL, false},
  };
  // Two cases guard the integer types. Read as signed, the largest uint64_t would be -1 and fall
  // below any positive limit. A 5000000000 limit cut to 32 bits would be 705032704 and make the
  // 4294967296-byte file big.
  for (const BigCase& c : cases) {
    SettingsBlock image;
    image.SetBigFileLimit(c.limit);
    EXPECT_EQ(image.IsBigContent(c.size), c.big) << c.name;
  }

  // Only the exact lower-case text "access" suppresses the report. Other case, a trailing space,
  // an empty text or another word all report.
  const std::vector<std::pair<std::u16string, bool>> actions = {
      {u"access", false}, {u"ACCESS", true},  {u"Access", true},
      {u"", true},        {u"access ", true}, {u"block", true}};
  for (const auto& [action, reports] : actions) {
    SettingsBlock image;
    ASSERT_TRUE(image.SetBigFileAction(action));
    EXPECT_EQ(image.ReportsBigContent(), reports) << action.size();
  }
}

TEST_F(SettingsBlockTest, BigContentRulesThroughTheSection) {
  // The limit and action that the agent published decide; a missing block decides nothing.
  const std::string name = NewBlock();
  ASSERT_TRUE(ShmSections::WriteValue<int64_t>(name, 16, 1000));
  WriteText16(name, 36, u"ACCESS");
  SettingsBlock image;
  ASSERT_TRUE(ReadSettingsBlock(&image, name));
  EXPECT_FALSE(image.IsBigContent(1000));
  EXPECT_TRUE(image.IsBigContent(1001));
  EXPECT_TRUE(image.ReportsBigContent());

  // The length of 7 takes in the NUL, which the plain literal constructor would stop at. The same
  // image is then read again, so a successful read has to replace what the earlier one left.
  WriteText16(name, 36, std::u16string(u"access\0", 7));
  ASSERT_TRUE(ReadSettingsBlock(&image, name));
  EXPECT_FALSE(image.ReportsBigContent());
}

// The setters keep room for a terminator, which the reader does not insist on: 63 units fit the
// 64-unit action field and 127 bytes fit the 128-byte name. A refused call leaves the earlier
// value in place.
TEST_F(SettingsBlockTest, SettersRefuseWhatDoesNotFit) {
  SettingsBlock image;
  EXPECT_TRUE(image.SetBigFileAction(std::u16string(63, u'x')));
  EXPECT_FALSE(image.SetBigFileAction(std::u16string(64, u'y')));
  EXPECT_EQ(image.BigFileAction(), std::u16string(63, u'x'));
  // A shorter text clears the rest of the field.
  EXPECT_TRUE(image.SetBigFileAction(u"access"));
  EXPECT_EQ(image.BigFileAction(), u"access");

  // The count has to be raised first, because SeverityEntries() returns only the entries in use
  // and the checks below index entry 15.
  EXPECT_TRUE(image.SetSeverityCount(16));
  EXPECT_FALSE(image.SetSeverityCount(17));
  EXPECT_EQ(image.SeverityCount(), 16u);
  EXPECT_TRUE(image.SetSeverityEntry(15, {std::string(127, 'n'), 2, 3}));
  EXPECT_FALSE(image.SetSeverityEntry(15, {std::string(128, 'n'), 2, 3}));
  EXPECT_FALSE(image.SetSeverityEntry(16, {"x", 2, 3}));
  EXPECT_TRUE(image.SetSeverityEntry(15, {"short", 4, 5}));
  EXPECT_EQ(image.SeverityEntries()[15].name, "short");
  EXPECT_EQ(image.SeverityEntries()[15].number, 4u);
}

TEST_F(SettingsBlockTest, PublishedImageRoundTripsAndKeepsUnreadFields) {
  const std::string name = NewBlock();
  // Fields for other consumers, as an agent wrote them.
  const std::string other(76, 'Z');
  ASSERT_TRUE(ShmSections::Write(name, 2636, other.data(), other.size()));
  WriteText16(name, 164, u"other consumer");

  SettingsBlock image;
  // Reading before changing anything is what carries the bytes at 164 and 2636 into the image. No
  // setter below touches them, so publishing puts them back unchanged.
  ASSERT_TRUE(ReadSettingsBlock(&image, name));
  image.SetTimeLimitSwitch(1);
  image.SetScanTimeSeconds(0.5f);
  image.SetBigFileLimit(2048);
  image.SetLogFragments(4);
  ASSERT_TRUE(image.SetBigFileAction(u"report"));
  ASSERT_TRUE(image.SetSeverityCount(1));
  ASSERT_TRUE(image.SetSeverityEntry(0, {"中", 2, 50}));
  image.SetIsPlus(1);
  const Status published = PublishSettingsBlock(image, {name, {}});
  ASSERT_TRUE(published.ok()) << published.message();

  // Raw bytes at the documented offsets.
  int64_t limit = 0;
  // This goes round ReadSettingsBlock on purpose of the check: a wrong offset shared by reader and
  // publisher would cancel out in a round trip, but not against raw bytes.
  std::vector<uint8_t> raw = ShmSections::Read(name, 16, 8);
  ASSERT_EQ(raw.size(), 8u);
  std::memcpy(&limit, raw.data(), 8);
  EXPECT_EQ(limit, 2048);
  EXPECT_EQ(ShmSections::Read(name, 2712, 1), std::vector<uint8_t>{1});
  std::vector<uint8_t> kept = ShmSections::Read(name, 2636, 76);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), other);

  SettingsBlock again;
  ASSERT_TRUE(ReadSettingsBlock(&again, name));
  EXPECT_EQ(again.Bytes(), image.Bytes());
  EXPECT_EQ(again.ScanTimeSeconds(), 0.5f);
  EXPECT_EQ(again.SeverityEntries().at(0).name, "中");

  // Publishing into a missing block creates it, mode 0600.
  const std::string fresh = sections_.NewName("settings", false);
  const Status created = PublishSettingsBlock(SettingsBlock(), {fresh, {}});
  ASSERT_TRUE(created.ok()) << created.message();
  struct stat st {};
  ASSERT_TRUE(ShmSections::Stat(fresh, &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SettingsBlock defaults;
  // The result must be asserted, since a failed read would leave the defaults too and
  // ExpectDefaults would pass.
  ASSERT_TRUE(ReadSettingsBlock(&defaults, fresh));
  ExpectDefaults(defaults);
}

}  // namespace
}  // namespace cg

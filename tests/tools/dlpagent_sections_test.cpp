// dlpagent switch, settings and section: the real binary against a temporary agent tree with its
// own shared-memory prefix. What it publishes is read back with the host's own readers, field by
// field; its mistakes are refused with the usage status and leave no block behind.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "platform/Config.h"
#include "platform/SharedMemory.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

// A read's outcome in words: "published", "not published", or "refused: " and the reason.
std::string Outcome(const Result<PublishedBlock>& found) {
  // The status is checked first because the value may be read only when the result is ok. Keeping
  // "refused" apart from "not published" lets a test tell a block that was rejected from one that
  // does not exist.
  if (!found.ok()) return "refused: " + found.status().message();
  return *found == PublishedBlock::kPublished ? "published" : "not published";
}

// The tool runs as a separate process, so the test and the tool meet only in shared memory. Both
// must resolve the same prefix from the same tree, which SetUp arranges before a test runs any
// command.
class DlpagentSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Together with the process id this gives each test a prefix of its own, such as cgsec4242_0_
    // and then cgsec4242_1_, so neither parallel test processes nor successive tests see each
    // other's blocks.
    static int counter = 0;
    root_.Write("conf/platform.conf", "shm_prefix = cgsec" + std::to_string(getpid()) + "_" +
                                          std::to_string(counter++) + "_\n");
    // This process reads the tree's sections under the same prefix as the tool writes them.
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    // Must follow both the writing of platform.conf and the setenv, since the reload is what makes
    // this process take up the new tree and its prefix.
    platform::ReloadConfigForTesting();
  }
  void TearDown() override {
    // The blocks are removed while the test's prefix is still in force. After the reload below the
    // same section names would resolve under another configuration, and this test's blocks would
    // stay behind.
    platform::RemoveSharedMemory(SwitchBlock::kSectionName);
    platform::RemoveSharedMemory(SettingsBlock::kSectionName);
    unsetenv("CG_AGENT_ROOT");
    platform::ReloadConfigForTesting();
  }

  ToolRun Dlpagent(const std::vector<std::string>& args) {
    return RunToolBinary(DLPAGENT_BINARY, args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + root_.path()}, root_);
  }
  void ExpectDone(const std::vector<std::string>& args) {
    // The failure text uses args[0] and args[1], so callers must pass at least two arguments.
    ToolRun run = Dlpagent(args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.err;
  }
  static SettingsBlock Published() {
    SettingsBlock image;
    // A failed read is recorded but does not stop the test; the caller then gets the image as the
    // reader left it.
    EXPECT_TRUE(ReadSettingsBlock(&image));
    return image;
  }

  TempDir root_;
};

// An image as another consumer's agent left it: a field nobody here reads holds bytes of its own.
SettingsBlock WithOtherConsumersBytes() {
  std::array<uint8_t, SettingsBlock::kSize> bytes = SettingsBlock().Bytes();
  // Fills bytes 2636 to 2711 with a visible value. A tool that rebuilt the block from the fields
  // it knows, instead of changing the published image, would lose them.
  std::fill_n(bytes.begin() + 2636, 76, uint8_t{'Z'});
  SettingsBlock image;
  image.SetBytes(bytes);
  return image;
}

TEST_F(DlpagentSectionsTest, EverySettingsKeyLandsInItsFieldAndTheOthersAreKept) {
  // Published before the first command, so each "set" has to start from an existing image and keep
  // what it does not change.
  ASSERT_TRUE(PublishSettingsBlock(WithOtherConsumersBytes()).ok());
  // Exactly the longest action accepted: 63 UTF-16 units. The test of mistakes shows that 64 are
  // refused.
  const std::string longestAction(63, 'a');
  // The cases build on one another, because the block persists between commands: severity.3 raises
  // the count from 0 to 4, severity.0 then leaves it at 4, and severity_count sets it to 16.
  // Reordering them changes the counts that the checks expect.
  struct Case {
    const char* key;
    std::string value;
    std::function<void(const SettingsBlock&)> check;
  } cases[] = {
      {"time_limit_switch", "on",
       [](const SettingsBlock& s) { EXPECT_EQ(s.TimeLimitSwitch(), 1); }},
      {"fragments", "4294967295",
       [](const SettingsBlock& s) { EXPECT_EQ(s.LogFragments(), 4294967295u); }},
      {"big_file_limit", "-1", [](const SettingsBlock& s) { EXPECT_EQ(s.BigFileLimit(), -1); }},
      {"big_file_limit", "9223372036854775807",
       [](const SettingsBlock& s) { EXPECT_EQ(s.BigFileLimit(), INT64_MAX); }},
      {"scan_time", "2.5", [](const SettingsBlock& s) { EXPECT_EQ(s.ScanTimeSeconds(), 2.5f); }},
      {"big_file_action", longestAction,
       [&](const SettingsBlock& s) { EXPECT_EQ(s.BigFileAction(), Utf8ToUtf16(longestAction)); }},
      {"big_file_action", "报告 report",
       [](const SettingsBlock& s) { EXPECT_EQ(s.BigFileAction(), u"报告 report"); }},
      // An entry past the count raises it; the name is everything after the second comma.
      {"severity.3", "7,-20,高, urgent",
       [](const SettingsBlock& s) {
         // ASSERT leaves only this lambda, which is enough to keep the index 3 below from reaching
         // past the entries.
         ASSERT_EQ(s.SeverityCount(), 4u);
         const SeverityEntry entry = s.SeverityEntries()[3];
         EXPECT_EQ(entry.number, 7u);
         EXPECT_EQ(entry.weight, -20);
         EXPECT_EQ(entry.name, "高, urgent");
       }},
      {"severity.0", "3,80,高",
       [](const SettingsBlock& s) {
         ASSERT_EQ(s.SeverityCount(), 4u);  // an entry inside the count leaves it
         EXPECT_EQ(s.SeverityEntries()[0].name, "高");
       }},
      {"severity_count", "16", [](const SettingsBlock& s) { EXPECT_EQ(s.SeverityCount(), 16u); }},
      {"is_plus", "1", [](const SettingsBlock& s) { EXPECT_EQ(s.IsPlus(), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // Each case is a new run of the tool, so a value can reach the next case only through the
    // shared block.
    ExpectDone({"settings", "set", c.key, c.value});
    c.check(Published());
  }

  // The whole block is the first image with exactly these changes.
  SettingsBlock expected = WithOtherConsumersBytes();
  expected.SetTimeLimitSwitch(1);
  expected.SetLogFragments(4294967295u);
  expected.SetBigFileLimit(INT64_MAX);
  expected.SetScanTimeSeconds(2.5f);
  ASSERT_TRUE(expected.SetBigFileAction(u"报告 report"));
  // The entry's members are name, number, weight, while the command line spells number, weight,
  // name: "7,-20,高, urgent" becomes {"高, urgent", 7, -20}.
  ASSERT_TRUE(expected.SetSeverityEntry(3, {"高, urgent", 7, -20}));
  ASSERT_TRUE(expected.SetSeverityEntry(0, {"高", 3, 80}));
  ASSERT_TRUE(expected.SetSeverityCount(16));
  expected.SetIsPlus(1);
  // Comparing raw bytes also covers what no getter above reads, including the run of Z bytes and
  // the severity entries 1 and 2 that were not set.
  EXPECT_EQ(Published().Bytes(), expected.Bytes());

  // Turning the switches off again.
  ExpectDone({"settings", "set", "time_limit_switch", "off"});
  ExpectDone({"settings", "set", "is_plus", "0"});
  EXPECT_EQ(Published().TimeLimitSwitch(), 0);
  EXPECT_EQ(Published().IsPlus(), 0);
}

TEST_F(DlpagentSectionsTest, SwitchCommandsLandInTheSwitchBlock) {
  // Channels 0 and 63 are the ends of the accepted range and 255 is the largest value a byte
  // holds. Both spellings, "switch set" and "section switch", write to channel 23, which goes
  // through 2 and 1 and back to 0.
  const struct {
    std::vector<std::string> args;
    int channel;  // -1: the prompt switch
    uint8_t value;
  } cases[] = {
      {{"switch", "set", "0", "5"}, 0, 5},       {{"switch", "set", "23", "2"}, 23, 2},
      {{"switch", "set", "63", "255"}, 63, 255}, {{"switch", "prompt", "on"}, -1, 1},
      {{"section", "switch", "23", "1"}, 23, 1}, {{"section", "prompt", "off"}, -1, 0},
      {{"switch", "set", "23", "0"}, 23, 0},
  };
  for (const auto& c : cases) {
    // Reads args[2], so each case needs at least three arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    ExpectDone(c.args);
    SwitchReading read = c.channel < 0 ? ReadPromptSwitch() : ReadChannelSwitch(c.channel);
    // Checked apart from the value because the last cases expect 0, which alone would not show
    // that a block was there to read.
    EXPECT_TRUE(read.mapped);
    EXPECT_EQ(read.value, c.value);
  }
  // Each command changed its own byte only.
  EXPECT_EQ(ReadChannelSwitch(0).value, 5);
  // Channels 1 and 62 are the neighbours of the two end channels and were not set, so a write that
  // was off by one or too wide would show here.
  EXPECT_EQ(ReadChannelSwitch(1).value, 0);
  EXPECT_EQ(ReadChannelSwitch(62).value, 0);
  EXPECT_EQ(ReadChannelSwitch(63).value, 255);
}

TEST_F(DlpagentSectionsTest, SectionSpellingsChangeTheSameFields) {
  ExpectDone({"section", "bigfile", "2048", "access"});
  ExpectDone({"section", "scantime", "0.5", "on"});
  ExpectDone({"section", "fragments", "3"});
  // Setting entry 1 raises the count to 2. The next command lowers it to 1, which hides the entry
  // without erasing it; the second half of the test depends on that.
  ExpectDone({"section", "severity", "1", "2", "50", "中"});
  ExpectDone({"section", "severities", "1"});
  SettingsBlock image = Published();
  EXPECT_EQ(image.BigFileLimit(), 2048);
  EXPECT_EQ(image.BigFileAction(), u"access");
  EXPECT_EQ(image.ScanTimeSeconds(), 0.5f);
  EXPECT_EQ(image.TimeLimitSwitch(), 1);
  EXPECT_EQ(image.LogFragments(), 3u);
  EXPECT_EQ(image.SeverityCount(), 1u);

  // Without their optional parts the action and the time-limit switch stay as they are.
  ExpectDone({"section", "bigfile", "4096"});
  ExpectDone({"section", "scantime", "7"});
  // Raising the count to 2 again brings entry 1 back with its name, number and weight, although no
  // command has written it since.
  ExpectDone({"section", "severities", "2"});
  image = Published();
  EXPECT_EQ(image.BigFileLimit(), 4096);
  EXPECT_EQ(image.BigFileAction(), u"access");
  EXPECT_EQ(image.ScanTimeSeconds(), 7.0f);
  EXPECT_EQ(image.TimeLimitSwitch(), 1);
  // Stops the test if there are fewer than two entries, since the lines below index the second
  // one.
  ASSERT_EQ(image.SeverityEntries().size(), 2u);
  EXPECT_EQ(image.SeverityEntries()[1].name, "中");
  EXPECT_EQ(image.SeverityEntries()[1].number, 2u);
  EXPECT_EQ(image.SeverityEntries()[1].weight, 50);
}

TEST_F(DlpagentSectionsTest, ShowPrintsWhatIsPublishedInTheSetSpelling) {
  // Showing a block that does not exist is not an error: the status is 0 and the default values
  // are printed under a line saying that nothing is published.
  ToolRun before = Dlpagent({"settings", "show"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("settings block: not published"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("  big_file_limit: 104857600\n"), std::string::npos) << before.out;

  // A float cannot hold 0.1 exactly, so this pins that the value is printed as it was typed and
  // not with the digits of its stored form.
  ExpectDone({"settings", "set", "scan_time", "0.1"});
  ExpectDone({"settings", "set", "severity.0", "3,80,高"});
  ExpectDone({"switch", "set", "23", "2"});
  ToolRun after = Dlpagent({"section", "show"});
  EXPECT_EQ(after.status, 0) << after.err;
  for (const char* line :
       {"settings block: published\n", "  scan_time: 0.1\n", "  severity_count: 1\n",
        "  severity.0: 3,80,高\n", "switch block: published\n", "  prompt: off\n",
        "  sub-channel 23: 2\n"}) {
    EXPECT_NE(after.out.find(line), std::string::npos) << line << "in:\n" << after.out;
  }
  // Where "section show" prints both blocks, "switch show" must leave the settings out.
  ToolRun switches = Dlpagent({"switch", "show"});
  EXPECT_EQ(switches.out.find("settings block"), std::string::npos) << switches.out;
  EXPECT_NE(switches.out.find("  sub-channel 23: 2\n"), std::string::npos) << switches.out;
}

TEST_F(DlpagentSectionsTest, MistakesAreRefusedWithTheUsageStatusAndPublishNothing) {
  // Many cases sit one step past a limit: 4294967296 is 2^32, 9223372036854775808 is 2^63 and so
  // one above INT64_MAX, and 2147483648 is 2^31, one above the largest signed 32-bit weight. 1e39
  // is finite as a double but exceeds the largest float, about 3.4e38.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* told;  // a part of the message
  } cases[] = {
      {"unknown key", {"settings", "set", "colour", "red"}, "time_limit_switch, fragments"},
      {"sub-channel 64", {"switch", "set", "64", "1"}, "0-63"},
      {"sub-channel -1", {"switch", "set", "-1", "1"}, "0-63"},
      {"sub-channel not a number", {"switch", "set", "x", "1"}, "0-63"},
      {"switch value 256", {"switch", "set", "23", "256"}, "0-255"},
      {"switch value with a sign", {"switch", "set", "23", "+1"}, "0-255"},
      {"prompt neither on nor off", {"switch", "prompt", "yes"}, "on or off"},
      {"fragments not a number", {"settings", "set", "fragments", "ten"}, "fragments takes"},
      {"fragments above 32 bits", {"settings", "set", "fragments", "4294967296"}, "fragments"},
      {"negative fragments", {"settings", "set", "fragments", "-1"}, "fragments"},
      {"big-file limit above 64 bits",
       {"settings", "set", "big_file_limit", "9223372036854775808"},
       "big_file_limit"},
      {"negative scan time", {"settings", "set", "scan_time", "-1"}, "scan_time"},
      {"scan time not a number", {"settings", "set", "scan_time", "nan"}, "scan_time"},
      {"scan time beyond a float", {"settings", "set", "scan_time", "1e39"}, "scan_time"},
      {"scan time with a space", {"settings", "set", "scan_time", " 2"}, "scan_time"},
      {"time-limit switch word", {"settings", "set", "time_limit_switch", "maybe"}, "on, off"},
      {"severity index 16", {"settings", "set", "severity.16", "1,2,x"}, "0-15"},
      {"severity index missing", {"settings", "set", "severity.", "1,2,x"}, "0-15"},
      {"severity without a name", {"settings", "set", "severity.1", "1,2"}, "NUMBER,WEIGHT,NAME"},
      {"severity weight above 32 bits",
       {"settings", "set", "severity.1", "1,2147483648,x"},
       "weight"},
      {"severity name too long",
       {"settings", "set", "severity.1", "1,2," + std::string(128, 'n')},
       "127 bytes"},
      {"severity count 17", {"settings", "set", "severity_count", "17"}, "0-16"},
      {"action text too long",
       {"settings", "set", "big_file_action", std::string(64, 'a')},
       "63 UTF-16 units"},
      {"action not UTF-8", {"settings", "set", "big_file_action", "\xff\xfe"}, "UTF-8"},
      {"section severity index 16", {"section", "severity", "16", "1", "2", "x"}, "0-15"},
      {"section scantime switch word", {"section", "scantime", "5", "maybe"}, "on, off"},
      {"section action too long", {"section", "bigfile", "10", std::string(64, 'a')}, "63"},
      {"owner without an id", {"settings", "set", "fragments", "1", "--owner"}, "--owner"},
      {"owner not a number", {"switch", "--owner", "root", "set", "1", "1"}, "--owner"},
      {"owner given twice", {"switch", "--owner", "1", "--owner", "2", "prompt", "on"}, "--owner"},
      {"set without a value", {"settings", "set", "fragments"}, "try 'dlpagent settings --help'"},
      {"unknown command", {"switch", "get", "23"}, "try 'dlpagent switch --help'"},
      {"no command", {"settings"}, "try 'dlpagent settings --help'"},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << c.name << ": " << run.err;
  }
  // Read once after all the cases, so a single one that wrote anything would show. That includes
  // commands whose first part is valid, such as "section bigfile 10" with an action that is too
  // long: the limit must not be published on its own.
  SettingsBlock image;
  PublishedSwitches switches;
  EXPECT_EQ(Outcome(ReadPublishedSettingsBlock(&image)), "not published");
  EXPECT_EQ(Outcome(ReadPublishedSwitches(&switches)), "not published");

  // Help that is asked for goes to standard output with status 0, unlike the hints above, which go
  // to standard error with status 2.
  for (const char* group : {"section", "switch", "settings"}) {
    ToolRun help = Dlpagent({group, "--help"});
    EXPECT_EQ(help.status, 0) << group;
    EXPECT_NE(help.out.find(std::string("usage: dlpagent ") + group), std::string::npos);
  }
}

TEST_F(DlpagentSectionsTest, ShowWithJsonPrintsOneDocumentOfWhatIsPublished) {
  ToolRun before = Dlpagent({"settings", "show", "--json"});
  ASSERT_EQ(before.status, 0) << before.err;
  // Matched as text without a space after the colon, so the check also fixes the compact form of
  // the JSON.
  EXPECT_NE(before.out.find(R"("published":false)"), std::string::npos) << before.out;

  ExpectDone({"settings", "set", "fragments", "10"});
  ExpectDone({"settings", "set", "scan_time", "2.5"});
  ExpectDone({"settings", "set", "big_file_action", "access"});
  ExpectDone({"settings", "set", "severity.0", "3,80,高"});
  ExpectDone({"switch", "set", "23", "2"});
  ExpectDone({"switch", "prompt", "on"});

  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A plain function pointer is enough here because none of the lambdas captures anything.
    bool (*check)(const rapidjson::Document& doc);
  } cases[] = {
      {"settings",
       {"settings", "show", "--json"},
       [](const rapidjson::Document& d) {
         const auto& f = d["fields"];
         // The order matters: && stops at the first false, so the size is known to be 1 before
         // element 0 is read.
         return d["published"].GetBool() && f["fragments"].GetInt() == 10 &&
                f["scan_time"].GetDouble() == 2.5 && f["big_file_action"] == "access" &&
                d["severities"].Size() == 1 && d["severities"][0]["name"] == "高" &&
                d["severities"][0]["weight"].GetInt() == 80;
       }},
      {"switches",
       {"switch", "show", "--json"},
       [](const rapidjson::Document& d) {
         // One element although there are 64 sub-channels: those that were not set are left out of
         // the list.
         return d["published"].GetBool() && d["prompt"].GetBool() &&
                d["sub_channels"].Size() == 1 && d["sub_channels"][0]["item"].GetInt() == 23 &&
                d["sub_channels"][0]["value"].GetInt() == 2;
       }},
      {"both blocks",
       {"section", "show", "--json"},
       [](const rapidjson::Document& d) {
         return d["settings"]["fields"]["fragments"].GetInt() == 10 &&
                d["switches"]["sub_channels"][0]["value"].GetInt() == 2;
       }},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    rapidjson::Document doc;
    // The flag makes the parser reject malformed UTF-8, which matters for the name 高. By default
    // RapidJSON also reports an error if anything but whitespace follows the root value, so this
    // proves that the output is a single document.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(run.out.c_str(), run.out.size());
    ASSERT_FALSE(doc.HasParseError()) << c.name << ":\n" << run.out;
    EXPECT_TRUE(c.check(doc)) << c.name << ":\n" << run.out;
  }
  // The key and value are valid by themselves, so it is the option that causes the refusal.
  ToolRun change = Dlpagent({"settings", "set", "fragments", "1", "--json"});
  EXPECT_EQ(change.status, 2);
  EXPECT_NE(change.err.find("only show takes --json"), std::string::npos) << change.err;
}

TEST_F(DlpagentSectionsTest, RootWritesForTheHostsAccountWithoutLosingItsFields) {
  // An ordinary user cannot create blocks that belong to another account, so the test is skipped
  // rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to publish for another account";
  constexpr uint32_t kHostUid = 54321;
  const std::string owner = std::to_string(kHostUid);
  ExpectDone({"settings", "--owner", owner, "set", "fragments", "10"});
  // A second change through another spelling: the tool has to read the block now owned by the
  // host's account and carry its fields over, or the fragments value set above would be lost.
  ExpectDone({"section", "--owner", owner, "severity", "0", "3", "80", "高"});
  ExpectDone({"switch", "--owner", owner, "set", "23", "2"});

  // Tells the readers which account the blocks should belong to; without it this process, running
  // as root, would expect them under its own.
  const PublishTarget host{"", kHostUid};
  SettingsBlock image;
  ASSERT_EQ(Outcome(ReadPublishedSettingsBlock(&image, host)), "published");
  EXPECT_EQ(image.LogFragments(), 10u);  // kept by the second change
  ASSERT_EQ(image.SeverityEntries().size(), 1u);
  EXPECT_EQ(image.SeverityEntries()[0].name, "高");
  PublishedSwitches switches;
  ASSERT_EQ(Outcome(ReadPublishedSwitches(&switches, host)), "published");
  EXPECT_EQ(switches.channels[23], 2);

  // Without --owner root does not trust the host's blocks: nothing is overwritten.
  ToolRun refused = Dlpagent({"settings", "set", "fragments", "1"});
  // Status 1 and not 2: the command line is correct, but the change could not be carried out.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("another account"), std::string::npos) << refused.err;
  // Read again from shared memory, since image still holds the values from before the refused
  // command.
  ASSERT_EQ(Outcome(ReadPublishedSettingsBlock(&image, host)), "published");
  EXPECT_EQ(image.LogFragments(), 10u);

  // Reading needs --owner just as writing does, and the option may stand before the subcommand.
  ToolRun shown = Dlpagent({"settings", "--owner", owner, "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("  fragments: 10\n"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace cg::testing

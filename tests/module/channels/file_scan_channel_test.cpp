// The file-dispatch channel (command 7) through a real policy store, the real framework's common
// configuration, the switch block in shared memory, 7z.so and the popup library with scripted
// answers: the cut hit JSON in the reply, its length rules, the password step.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <filesystem>

#include "channels/FileScanCtrl.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "platform/SharedMemory.h"
#include "policy/PolicyEngine.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/archive/ArchiveWorld.h"
#include "tests/module/policy/PolicyFixtures.h"

namespace cg {
namespace {

// Sends file-dispatch requests to a real controller and judges them by a reply buffer prefilled
// with a marker byte: a hit puts JSON at its start, and a request that yields no record leaves it
// as it was. SetUp writes the configuration that names the scan channel and loads the policy
// before it builds the controller on that store. Dispatch issues the request, and JsonOf,
// FieldNames and Untouched interpret the bytes that come back. The password test also publishes
// the prompt switch and queues an answer before each dispatch, while the last test calls the
// record cutter directly and needs no fixture.
const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["topsecret"]}],
  "targets": [{"name": "t_dispatch", "severity": 3, "channels": ["DISPATCH"], "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 1, "strcontext": ""}]}])";
const char kPassword[] = "dispatch-pw";
constexpr uint32_t kCommand = 7;
// A byte above 0x7F cannot occur in ASCII JSON, so the first one found in a reply marks where the
// written text ends.
constexpr uint8_t kUntouched = 0xEE;

class FileScanChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cg::testing::ArchiveWorldRoot(); }
  void SetUp() override {
    cg::testing::WriteAgentConf("[dlp]\nscan_channel = DISPATCH\n");
    cg::testing::ClearScriptedAnswers();
    ASSERT_TRUE(m_store
                    .Load(cg::testing::Envelope(kPolicy, kNames, kActions), nullptr,
                          &ScanCompletedHook, cg::testing::ArchiveWorldRoot() + "/dlpsdk/conf/")
                    .ok());
    m_ctrl = std::make_unique<CFileScanCtrl>(&m_store);
    m_files.Member("hit.txt", "a topsecret line\n");
    m_files.Member("plain.txt", "nothing here\n");
  }
  // The switch lives in shared memory and not in the fixture object, so a value published by one
  // test could reach the next one if the section stayed.
  void TearDown() override {
    m_ctrl.reset();
    platform::RemoveSharedMemory(SwitchBlock::kSectionName);
  }

  // Runs command 7 for `source`; answers the reply buffer of `capacity` bytes (untouched bytes
  // read kUntouched).
  std::string Dispatch(const std::string& source, uint32_t capacity = 4096,
                       uint32_t command = kCommand) {
    // The JSON is joined by hand without escaping, so `source` must not contain quotes or
    // backslashes.
    const std::string request =
        "{\"source_file\":\"" + source + "\",\"process_name\":\"/usr/bin/dispatcher\"}";
    std::string reply(capacity, static_cast<char>(kUntouched));
    uint32_t length = capacity;
    EXPECT_EQ(m_ctrl->HandleCommand(command, reinterpret_cast<const uint8_t*>(request.data()),
                                    static_cast<uint32_t>(request.size()), nullptr, 0,
                                    reinterpret_cast<uint8_t*>(reply.data()), &length),
              0u);
    EXPECT_EQ(length, capacity);  // the length is never changed
    return reply;
  }
  // True when no byte differs from the marker, which makes it a check on the whole buffer and not
  // just on its start. A single written byte anywhere turns it false.
  static bool Untouched(const std::string& reply) {
    return reply.find_first_not_of(static_cast<char>(kUntouched)) == std::string::npos;
  }
  // The JSON text at the start of the reply: everything before the untouched bytes, when it parses.
  static std::string JsonOf(const std::string& reply) {
    // When the record fills the buffer completely there is no marker left: find returns npos and
    // substr takes the whole reply. The length test relies on this when its buffer is exactly as
    // long as the record.
    const std::string json = reply.substr(0, reply.find(static_cast<char>(kUntouched)));
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    // An untouched reply leaves an empty text here, which rapidjson reports as a parse error, so
    // it gives the same empty result as broken JSON.
    return doc.HasParseError() ? std::string() : json;
  }
  static std::vector<std::string> FieldNames(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    std::vector<std::string> names;
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("fields")) return names;
    // Expects a text `name` in each entry, as rapidjson asserts on a missing member or a wrong
    // type. That holds for records from the controller but not for the odd ones in the cutter test
    // below.
    for (const auto& field : doc["fields"].GetArray())
      names.emplace_back(field["name"].GetString());
    return names;
  }

  PolicyStore m_store;
  std::unique_ptr<CFileScanCtrl> m_ctrl;
  cg::testing::ArchiveFolder m_files;
  cg::testing::LogLines m_log;
};

TEST_F(FileScanChannelTest, HitRepliesWithTheCutRecord) {
  const std::string reply = Dispatch(m_files.Member("report.txt", "the topsecret plan\n"));
  const std::string json = JsonOf(reply);
  ASSERT_FALSE(json.empty()) << reply.substr(0, 200);
  // The search covers values as well as layout, so a displayed rule name with a space in it would
  // fail here even if the JSON were compact.
  EXPECT_EQ(json.find(' '), std::string::npos) << "compact JSON";
  EXPECT_EQ(FieldNames(json),
            (std::vector<std::string>{"severity_name", "matchrule_name", "matchrule_number"}));
  EXPECT_NE(json.find("Secrets"), std::string::npos);
  EXPECT_TRUE(
      m_log.Contains("[dlp][channelguard][filescan] file scan ctrl,channel:[DISPATCH],file:"));
  EXPECT_TRUE(m_log.Contains("[dlp][channelguard][filescan] file scan hit. Sync:"));
}

TEST_F(FileScanChannelTest, ReplyLengthDecidesWhetherTheRecordIsCopied) {
  const std::string file = m_files.Member("report.txt", "the topsecret plan\n");
  // The first run, with the roomy default buffer, only measures the record. The later runs may be
  // compared with it because the cut leaves out fields such as `event_id` and keeps just the
  // severity name and the rule fields, which are the same for each scan of this file.
  const std::string json = JsonOf(Dispatch(file));
  ASSERT_FALSE(json.empty());
  const auto size = static_cast<uint32_t>(json.size());
  const std::string exact = Dispatch(file, size + 1);  // one spare byte shows that no NUL follows
  EXPECT_EQ(exact.substr(0, size), json);
  EXPECT_EQ(static_cast<uint8_t>(exact[size]), kUntouched);
  EXPECT_EQ(Dispatch(file, size), json);
  // One byte too few and nothing is written at all: a caller gets a complete record or none, not a
  // truncated one.
  EXPECT_TRUE(Untouched(Dispatch(file, size - 1)));
}

TEST_F(FileScanChannelTest, NothingToReport) {
  const struct {
    const char* name;
    std::string source;
    uint32_t command;
    const char* logged;
  } cases[] = {
      {"no hit", m_files.Member("clean.txt", "harmless\n"), kCommand, nullptr},
      {"empty source_file: only the channel property is scanned", "", kCommand, nullptr},
      {"another command number", m_files.Member("report.txt", "topsecret\n"), 8,
       "[dlp][channelguard][filescan] error type:8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file sent with command 8 holds the keyword and would hit under command 7, so the silence
    // there comes from the command number and not from the content.
    EXPECT_TRUE(Untouched(Dispatch(c.source, 4096, c.command)));
    if (c.logged != nullptr) {
      EXPECT_TRUE(m_log.Contains(c.logged));
    }
  }
}

TEST_F(FileScanChannelTest, WithoutAScanChannelNothingIsScanned) {
  // Replaces the configuration that SetUp wrote, when the controller already exists. The failure
  // line expected below therefore shows that the channel name is looked up while a request is
  // handled and not kept from construction.
  cg::testing::WriteAgentConf("[dlp]\n");
  EXPECT_TRUE(Untouched(Dispatch(m_files.Member("report.txt", "topsecret\n"))));
  EXPECT_TRUE(m_log.Contains(
      "[dlp][channelguard][filescan] Get common config value fail, [module, key]:[dlp, scan_channel]."));
  EXPECT_FALSE(m_log.Contains("file scan ctrl,channel:"));
}

TEST_F(FileScanChannelTest, WithoutAPolicyNothingHappens) {
  // This store never had Load called on it, so it has no engine to hand out. The controller must
  // then leave the reply alone instead of answering that nothing was found.
  PolicyStore empty;
  CFileScanCtrl ctrl(&empty);
  std::string reply(64, static_cast<char>(kUntouched));
  uint32_t length = 64;
  const std::string request = R"({"source_file":"/etc/hostname"})";
  ctrl.HandleCommand(kCommand, reinterpret_cast<const uint8_t*>(request.data()),
                     uint32_t(request.size()), nullptr, 0, reinterpret_cast<uint8_t*>(reply.data()),
                     &length);
  EXPECT_TRUE(Untouched(reply));
  EXPECT_TRUE(m_log.Contains("[dlp][channelguard][filescan] failed to get the policy engine."));
}

// An archive with a plain member and an encrypted one that holds the keyword.
TEST_F(FileScanChannelTest, PasswordStepOpensTheArchiveForTheScan) {
  std::filesystem::rename(m_files.Dir().Sub("in/hit.txt"), m_files.Dir().Sub("in/locked.txt"));
  const std::string zip = m_files.Archive("mixed.zip", {"plain.txt"});
  // Naming the same zip again adds to it, and the password switch applies to this call alone. The
  // result is one archive in which plain.txt can be read freely and locked.txt, the only member
  // with the keyword, needs the password.
  ASSERT_FALSE(
      m_files.Archive("mixed.zip", {"locked.txt"}, {std::string("-p") + kPassword}).empty());
  const struct {
    const char* name;
    bool promptOn;
    std::string answer;  // empty: none queued
    bool hit;
  } cases[] = {
      {"prompt on, right password: the encrypted member is scanned", true,
       std::string("{\"action\":1,\"password\":\"") + kPassword + "\"}", true},
      {"prompt on, refused: scanned as it is", true, R"({"action":0,"password":""})", false},
      {"prompt on, wrong password: scanned as it is", true, R"({"action":1,"password":"nope"})",
       false},
      {"prompt off: no window, scanned as it is", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status published = PublishPromptSwitch(c.promptOn, {});
    ASSERT_TRUE(published.ok()) << published.message();
    // Answers are queued, so one left over by an earlier case would be given to the next window.
    // Clearing comes first and queueing second.
    cg::testing::ClearScriptedAnswers();
    if (!c.answer.empty()) cg::testing::ScriptPasswordAnswer(c.answer);
    // A fresh capture for each case: the fixture's own log spans the whole test, and the lines of
    // an earlier case would satisfy the checks below.
    cg::testing::LogLines log;
    const std::string reply = Dispatch(zip);
    // A refusal or a wrong password does not block here, unlike on the file-access channel. The
    // scan goes on with what it can read, finds only the harmless member and reports nothing.
    EXPECT_EQ(!Untouched(reply), c.hit);
    EXPECT_TRUE(log.Contains("file scan ctrl,channel:[DISPATCH]"));  // scanned in every case
    EXPECT_TRUE(
        log.Contains("GetEncryptedPackagePopupStatus:" + std::to_string(c.promptOn ? 1 : 0)));
    EXPECT_FALSE(log.Contains(kPassword));
  }
  // Checked once after all the cases, so it covers the run that opened the encrypted member as
  // well as those that could not.
  EXPECT_FALSE(std::filesystem::exists(cg::testing::ExtractFolder()));
}

// Names are compared in full: of the five fields in the first case `severity_name` stays while
// `severity` goes. The second case puts four unwanted entries in a row before the one to keep,
// which would expose a loop that steps past the neighbour of an entry it has just removed. It also
// holds an entry without a name and one whose name is a number, and both are dropped without
// making the call fail.
TEST(FileScanCutRecordTest, KeepsOnlyTheSeverityAndRuleFieldsInOrder) {
  const struct {
    const char* name;
    const char* record;
    bool ok;
    const char* cut;
  } cases[] = {
      {"five fields, two kept",
       R"({"fields":[{"name":"event_id","value_type":"single_string","value":"x"},)"
       R"({"name":"severity_name","value_type":"single_string","value":"high"},)"
       R"({"name":"severity","value_type":"single_integer","value":3},)"
       R"({"name":"matchrule_name","value_type":"single_string","value":"R"},)"
       R"({"name":"file_names","value_type":"single_string","value":"[]"}]})",
       true,
       R"({"fields":[{"name":"severity_name","value_type":"single_string","value":"high"},)"
       R"({"name":"matchrule_name","value_type":"single_string","value":"R"}]})"},
      {"neighbours removed one after another, no name, a name that is not text",
       R"({"fields":[{"name":"a"},{"name":"b"},{"value":1},{"name":7},{"name":"matchrule_number","value":2}]})",
       true, R"({"fields":[{"name":"matchrule_number","value":2}]})"},
      {"no fields member", R"({"other":[]})", false, ""},
      {"fields is not an array", R"({"fields":{}})", false, ""},
      {"not JSON", "not json", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so that the failing cases can show that the output is left as it was and not emptied.
    std::string cut = "unchanged";
    EXPECT_EQ(CFileScanCtrl::CutHitRecord(c.record, &cut), c.ok);
    EXPECT_EQ(cut, c.ok ? std::string(c.cut) : std::string("unchanged"));
  }
}

}  // namespace
}  // namespace cg

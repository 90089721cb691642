// Incidents of real channel calls through the installed host reach a real rsyslogd (started by
// the test in its own folder: imtcp and imrelp on 127.0.0.1) and an ECS file: each once, with
// its fields and its action, masked as each sink says; and a host killed while a RELP delivery
// is unacknowledged loses nothing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/agent/TestRsyslog.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Sends card numbers, identity numbers and a keyword through the host's channels and follows the
// resulting incidents to the sinks. The fixture appends sink settings to the agent's
// configuration, starts the host with a policy, and waits for the incident listing to run empty
// before a test reads what arrived. Configure has to come before StartHost, and rsyslog must be up
// before its addresses go into the settings. The first test compares the sinks by incident id; the
// second kills the host while the collector is paused, restarts it on the same tree and looks for
// every print.
const char kCard[] = "4111111111111111";
const char kIdentity[] = "11010519491231002X";

const char* kPolicy = R"({
  "rules": [
    {"name": "r_card", "type": "data_identifier", "identifiers": ["credit_card"]},
    {"name": "r_id", "type": "data_identifier", "identifiers": ["cn_resident_id"]},
    {"name": "r_word", "type": "keyword", "keywords": ["bluebird"]}
  ],
  "targets": [
    {"name": "t_card", "severity": 4, "condition": "r_card"},
    {"name": "t_id", "severity": 3, "condition": "r_id"},
    {"name": "t_word", "severity": 2, "condition": "r_word"}
  ]
})";
const char* kNames = R"([
  {"key": "r_card", "value": {"name": "Payment cards", "type": "content"}},
  {"key": "r_id", "value": {"name": "Identity numbers", "type": "content"}},
  {"key": "r_word", "value": {"name": "Bluebird", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Payment cards", "actionlist": [{"iaciontype": 3, "strcontext": "cards stay here"}]},
  {"strrulename": "Identity numbers", "actionlist": [{"iaciontype": 6, "strcontext": "confirm"}]},
  {"strrulename": "Bluebird", "actionlist": [{"iaciontype": 2, "strcontext": "careful"}]}
])";

class SiemEndToEnd : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros need that. It can run again on the same tree after
  // a kill: the envelope is rewritten and the policy is pushed anew to the new process.
  void StartHost() {
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    const std::string envelope =
        tree_.dir().Write("envelope.json", Envelope(kPolicy, kNames, kActions));
    PushPolicyWhenReachable(tree_, envelope);
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();
    // Incidents record their matches, so there are context texts to mask.
    ASSERT_EQ(RunTool(tree_, "dlpagent", {"settings", "set", "fragments", "10"}).find("dlpagent"),
              std::string::npos);
  }
  // The caller's text goes last and so falls into the [report] section: pass plain key = value
  // lines. The stream is a temporary, closed at the end of the statement, so the settings are
  // written out before StartHost runs. Retry delays of 20 to 200 ms keep redelivery well inside
  // the waits of the tests.
  void Configure(const std::string& report) {
    std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app)
        << "\n[master]\nuser_infos = {\"user_name\":\"alice\"}\n[report]\nretry_initial_ms = 20\n"
           "retry_max_ms = 200\nrescan_ms = 100\ntimeout_ms = 5000\n"
        << report;
  }
  // Polls every 50 ms and takes an empty listing as everything delivered; false means incidents
  // were still listed at the deadline.
  bool SpoolEmpty(std::chrono::seconds timeout = 30s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (RunTool(tree_, "dlpagent", {"incidents", "list"}).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string CourierLog() const { return ReadFile(tree_.Path("var/log/ReportCourier.log")); }

  AgentTreeCopy tree_;
  // Declared after tree_, so it is destroyed first and the host object is gone before its tree.
  // Null until StartHost.
  std::unique_ptr<HostProcess> host_;
};

TEST_F(SiemEndToEnd, IncidentsOfChannelCallsArriveOnceEachWithTheirFieldsAndMasked) {
  TestRsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
  const std::string ecs = tree_.Path("siem.ndjson");
  Configure("syslog_url = " + rsyslog.Url(TestRsyslog::kTcp) +
            "\nsyslog_format = json\nsyslog_mask = partial\n" +
            "relp_url = " + rsyslog.Url(TestRsyslog::kRelp) +
            "\nrelp_format = cef\nrelp_mask = full\n" + "ecs_file = " + ecs + "\n");
  StartHost();
  const std::string paySlip =
      tree_.dir().Write("pay slip.txt", std::string("card ") + kCard + "\n");
  EXPECT_EQ(
      RunTool(tree_, "cgctl", {"print", "--text", std::string("pay with ") + kCard + " today"}),
      "block");
  EXPECT_EQ(RunTool(tree_, "cgctl", {"file-access", paySlip}), "block");
  // The scripted answer must be queued before the message that asks for it: res 1 lets that
  // message pass, and res 0 further down blocks the next one.
  ASSERT_NE(RunTool(tree_, "dlpagent",
                    {"popup", "script", "--type", "2", "--answer", R"({"res":"1","reason":"ok"})"}),
            "");
  EXPECT_EQ(RunTool(tree_, "cgctl",
                    {"im", "--client", "QQ", "--message", std::string("id ") + kIdentity}),
            "pass");
  ASSERT_NE(RunTool(tree_, "dlpagent",
                    {"popup", "script", "--type", "2", "--answer", R"({"res":"0","reason":""})"}),
            "");
  EXPECT_EQ(RunTool(tree_, "cgctl",
                    {"im", "--client", "QQ", "--message", std::string("my id ") + kIdentity}),
            "block");
  // This rule's action lets the message through, yet it still leaves an incident, with the action
  // "warn".
  EXPECT_EQ(RunTool(tree_, "cgctl", {"im", "--client", "QQ", "--message", "bluebird notes"}),
            "pass");
  // Two card sends, two identity sends and one bluebird message; those that passed count as well.
  constexpr size_t kIncidents = 5;
  ASSERT_TRUE(SpoolEmpty()) << CourierLog() << RunTool(tree_, "dlpagent", {"incidents", "sinks"});

  // The ECS file: one document per line, each with the mapped fields.
  std::map<std::string, std::string> actions;  // incident id -> event.action
  std::istringstream lines(ReadFile(ecs));
  bool sawFile = false;
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document doc;
    doc.Parse(line.c_str(), line.size());
    ASSERT_FALSE(doc.HasParseError()) << line;
    for (const char* pointer :
         {"/@timestamp", "/event/kind", "/event/category/0", "/event/action", "/event/id",
          "/event/severity", "/rule/name", "/user/name", "/host/name", "/observer/product",
          "/channelguard/event_id", "/channelguard/details", "/channelguard/rule_contents"}) {
      // Pointer::Get returns null for a missing path, so an absent field is reported by name
      // instead of asserting inside RapidJSON.
      EXPECT_NE(rapidjson::Pointer(pointer).Get(doc), nullptr) << pointer << " in " << line;
    }
    EXPECT_STREQ(doc["event"]["kind"].GetString(), "alert");
    EXPECT_STREQ(doc["user"]["name"].GetString(), "alice");
    if (doc.HasMember("file")) {
      sawFile = true;
      EXPECT_EQ(std::string(doc["file"]["path"].GetString()), paySlip);
      EXPECT_EQ(std::string(doc["file"]["hash"]["md5"].GetString()).size(), 32u);
      // The 6 is "card " plus the newline; with the 16 digits the file has 22 bytes.
      EXPECT_EQ(doc["file"]["size"].GetInt64(), int64_t(6 + std::strlen(kCard)));
    }
    EXPECT_TRUE(
        actions.emplace(doc["event"]["id"].GetString(), doc["event"]["action"].GetString()).second)
        << "an incident twice in the file: " << line;
    EXPECT_EQ(line.find(kCard), std::string::npos) << line;
    EXPECT_EQ(line.find(kIdentity), std::string::npos) << line;
  }
  // Without this, the file checks above could be skipped for every line unnoticed.
  EXPECT_TRUE(sawFile);
  // Two sends end in "block", which a plain set would merge into one; the order of arrival is not
  // checked.
  std::multiset<std::string> seen;
  for (const auto& [id, action] : actions) seen.insert(action);
  EXPECT_EQ(seen, (std::multiset<std::string>{"block", "block", "confirm-pass", "confirm-block",
                                              "warn"}));

  // Syslog over TCP, the records themselves, partially masked; RELP in CEF, fully masked.
  struct Sink {
    TestRsyslog::Input input;
    std::vector<std::string> masked;
  };
  // Partial masking keeps four characters at each end: the 18-character identity number becomes 4
  // characters, 10 stars and 4 characters.
  for (const Sink& sink :
       {Sink{TestRsyslog::kTcp, {"4111********1111", "1101**********002X"}},
        Sink{TestRsyslog::kRelp, {"[DATA_IDENTIFIER]", "CEF:0|ChannelGuard|ChannelGuard|"}}}) {
    std::set<std::string> ids;
    std::string all;
    for (const std::string& message : rsyslog.Messages(sink.input)) {
      std::string id, payload;
      ASSERT_TRUE(SplitCourierMessage(message, &id, &payload)) << message;
      EXPECT_TRUE(ids.insert(id).second) << "twice: " << message;
      EXPECT_TRUE(actions.count(id)) << "not in the ECS file: " << id;
      all += payload + "\n";
    }
    // Together with the lookup in actions above, five distinct ids mean this sink got the same
    // incidents as the ECS file.
    EXPECT_EQ(ids.size(), kIncidents);
    EXPECT_EQ(all.find(kCard), std::string::npos) << all;
    EXPECT_EQ(all.find(kIdentity), std::string::npos) << all;
    for (const std::string& text : sink.masked)
      EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  }
}

TEST_F(SiemEndToEnd, AHostKilledWhileRelpWaitsForTheCollectorLosesNothing) {
  TestRsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
  Configure("relp_url = " + rsyslog.Url(TestRsyslog::kRelp) + "\nbatch_size = 5\n");
  StartHost();
  // At batch_size 5, twenty prints need at least four batches.
  constexpr int kPrints = 20;
  // The collector stops answering: deliveries stay unacknowledged while the host decides.
  rsyslog.Pause();
  for (int i = 0; i < kPrints; ++i) {
    EXPECT_EQ(RunTool(tree_, "cgctl",
                      {"print", "--text", std::string("card ") + kCard + " #" + std::to_string(i)}),
              "block");
  }
  // Gives the courier time to attempt a delivery, so that the kill can fall while one is pending.
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(RunTool(tree_, "dlpagent", {"incidents", "sinks"}).find("last=-"), std::string::npos)
      << "nothing is acknowledged yet";
  // SIGKILL cannot be caught, so the host gets no chance to flush or tidy up, and the restart has
  // only what was already stored. The expected status is 128 + 9 = 137.
  EXPECT_EQ(host_->StopWith(SIGKILL), 128 + SIGKILL);
  // Destroys the old process object before StartHost builds the next; the assignment there would
  // otherwise construct the new host first.
  host_.reset();
  rsyslog.Resume();
  StartHost();
  ASSERT_TRUE(SpoolEmpty(60s)) << CourierLog()
                               << RunTool(tree_, "dlpagent", {"incidents", "sinks"});

  // Every print's incident arrived; one seen twice came with the same incident id.
  std::set<std::string> numbers;
  // A batch sent but not acknowledged may be sent again, so duplicates are allowed here, unlike in
  // the first test. What must hold is that one event keeps one incident id.
  std::map<std::string, std::set<std::string>> idsByEvent;
  std::regex number("#([0-9]+)");
  for (const std::string& message : rsyslog.Messages(TestRsyslog::kRelp)) {
    std::string id, payload;
    ASSERT_TRUE(SplitCourierMessage(message, &id, &payload)) << message;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(payload, m, number)) << payload;
    // The match is greedy, so #12 yields 12 and not 1; repeats collapse in the set.
    numbers.insert(m[1]);
    std::smatch e;
    ASSERT_TRUE(std::regex_search(message, e, std::regex("event_id=\"([0-9a-f]+)\"")));
    idsByEvent[e[1]].insert(id);
  }
  for (int i = 0; i < kPrints; ++i)
    EXPECT_TRUE(numbers.count(std::to_string(i))) << "print " << i << " was lost";
  for (const auto& [event, ids] : idsByEvent) EXPECT_EQ(ids.size(), 1u) << event;
}

}  // namespace
}  // namespace cg::testing

// The courier's sinks against a real rsyslogd started by the test (imtcp, imtcp over TLS with a
// CA made at test time, imrelp) and an ECS file: each sink gets every log in order, a log leaves
// the spool only when every sink has it, RELP loses nothing when the collector or the host is
// killed in the middle, TLS trusts only the configured CA, and the ECS file holds whole lines.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/agent/CourierTestSupport.h"
#include "tests/agent/TestHttpServer.h"
#include "tests/agent/TestRsyslog.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// An incident record as the module writes it (compact), with a card number and an identity number
// in its context texts.
std::string Record(int n) {
  // The text is itself a JSON array, so it has to be escaped once more before it can sit inside a
  // JSON string; the loop further down does that.
  const std::string details =
      "[[\"card \",\"4111111111111111\",\" and id \",\"11010519491231002X\",\" end\"]]";
  auto str = [](const std::string& name, const std::string& value) {
    // The value goes in as it stands, with no escaping. A caller must pass text that already fits
    // a JSON string, which is why source_ext and dest_ext carry a backslash before their inner
    // quotes.
    return "{\"name\":\"" + name + "\",\"value_type\":0,\"single_string\":\"" + value + "\"}";
  };
  // The type also picks the member that holds the number: 2 writes single_integer, anything else
  // single_int64. So create_time, passed with 10, becomes a single_int64, while channel_id with
  // the default 2 becomes a single_integer.
  auto num = [](const std::string& name, long long value, int type = 2) {
    return "{\"name\":\"" + name + "\",\"value_type\":" + std::to_string(type) + ",\"" +
           (type == 2 ? "single_integer" : "single_int64") + "\":" + std::to_string(value) + "}";
  };
  // Escaping quotes and backslashes is enough here because details holds no control characters. A
  // quoted piece such as "card " comes out with a backslash before both of its quotes.
  std::string escaped;
  for (char c : details) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // Only event_id depends on n: Record(7) carries incident-7 and is otherwise the same record as
  // any other. The tests use that id to match what a sink received with what was uploaded.
  return "{\"fields\":[" + str("event_id", "incident-" + std::to_string(n)) + "," +
         num("create_time", 1766416553123000000LL, 10) + "," + str("login_account", "alice") + "," +
         num("channel_id", 1) + "," + str("dest_ip", "192.0.2.7") + "," +
         str("process_name", "lp") + "," +
         str("source_ext", "{\\\"from_email\\\": \\\"alice@example.com\\\"}") + "," +
         str("dest_ext",
             "{\\\"dest_port\\\": 631, \\\"sendto_email\\\": \\\"bob@example.com\\\"}") +
         "," + num("opt_flag", 3) + "," + num("severity", 4) + "," + str("severity_name", "high") +
         "," +
         "{\"name\":\"file_postions\",\"value_type\":5,\"value_string\":[\"/home/alice/pay.txt\"]}," +
         str("file_names", "[\\\"pay.txt\\\"]") + "," +
         str("file_md5s", "[\\\"0123456789abcdef0123456789abcdef\\\"]") + "," +
         "{\"name\":\"file_sizes\",\"value_type\":11,\"value_int64\":[42]}," +
         num("hit_number", 2) + "," +
         "{\"name\":\"matchrule_name\",\"value_type\":5,\"value_string\":[\"Payment data\"]}," +
         "{\"name\":\"matchrule_contents\",\"value_type\":5,\"value_string\":["
         "\"{\\\"rule_name\\\":\\\"credit_card\\\",\\\"type\\\":\\\"DATA_IDENTIFIER\\\"}\"]}," +
         str("details", escaped) + "]}";
}

// The "event_id" of a compact incident record.
std::string EventIdOf(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  // These checks come before doc["fields"] because rapidjson asserts when a missing member is
  // indexed. Text that does not parse gives an empty id, which then fails a test's comparison
  // instead of stopping the program.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("fields")) return "";
  for (const auto& f : doc["fields"].GetArray()) {
    if (std::string(f["name"].GetString()) == "event_id") return f["single_string"].GetString();
  }
  return "";
}

// Holds one sink back while the other three finish. With the management server refusing, the logs
// must stay in the spool although syslog, RELP and the file have them; once the server accepts,
// the spool must empty without anything being sent to the other sinks again.
TEST(CourierSinks, EachSinkGetsEveryLogInOrderAndALogLeavesOnlyWhenAllHaveIt) {
  TestRsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
  TestHttpServer server;
  server.Script(std::vector<int>(100000, 503));  // the management server refuses for now
  const std::string ecs = Root().Sub("siem/incidents.ndjson");
  fs::create_directories(Root().Sub("siem"));
  Configure(FastRetries(server.Url()) + "syslog_url = " + rsyslog.Url(TestRsyslog::kTcp) +
            "\nrelp_url = " + rsyslog.Url(TestRsyslog::kRelp) + "\necs_file = " + ecs +
            "\nmask = none\n");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  constexpr int kLogs = 20;
  for (int n = 0; n < kLogs; ++n)
    ASSERT_TRUE(courier->Upload(Record(n).c_str(), "data_leakage_prevent"));
  // Taken while the upload is still refused, so no log can have left yet. This list is the
  // reference for both order and identity in the checks that follow.
  const std::vector<std::string> ids = Spool().List();
  ASSERT_EQ(ids.size(), size_t(kLogs));

  // The wait asks for at least 20 messages, not exactly 20, so a repeated one does not stall it;
  // the comparison with ids after the loop reports it instead.
  for (TestRsyslog::Input input : {TestRsyslog::kTcp, TestRsyslog::kRelp}) {
    ASSERT_TRUE(WaitFor([&] { return rsyslog.Messages(input).size() >= size_t(kLogs); }))
        << rsyslog.Output() << ReadFile(Root().Sub("var/log/ReportCourier.log"));
    std::vector<std::string> got;
    for (const std::string& message : rsyslog.Messages(input)) {
      std::string id, payload;
      ASSERT_TRUE(SplitCourierMessage(message, &id, &payload)) << message;
      // got.size() is the position of this message, because its id is pushed afterwards: the third
      // message is compared with incident-2.
      EXPECT_EQ(EventIdOf(payload), "incident-" + std::to_string(got.size())) << payload;
      got.push_back(id);
    }
    // Comparing the whole list catches a lost, a repeated and a swapped log in one check.
    EXPECT_EQ(got, ids) << "once each, in arrival order";
  }
  // incident-19 is the last of the 20 logs. The number is written out here and in the expected
  // backlog=20, so both must change along with kLogs.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(ecs).find("incident-19") != std::string::npos; }));
  // Three sinks have every log, the upload none: all of them wait in the spool.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Spool().List(), ids);
  auto [status, sinks] = Incidents("sinks");
  EXPECT_EQ(status, 0);
  // The expected texts stop at "since=" because the time after it differs from run to run. The
  // upload has delivered nothing, hence last=- and a backlog of 20; the others name the newest id
  // and have a backlog of 0.
  for (const std::string& line :
       {std::string("upload  retrying  last=-  backlog=20  the management server  since="),
        "syslog  connected  last=" + ids.back() + "  backlog=0  " + rsyslog.Url(TestRsyslog::kTcp) +
            "  since=",
        "relp  connected  last=" + ids.back() + "  backlog=0  " + rsyslog.Url(TestRsyslog::kRelp) +
            "  since=",
        "ecs_file  connected  last=" + ids.back() + "  backlog=0  " + ecs + "  since="}) {
    EXPECT_NE(sinks.find(line), std::string::npos) << line << "\n" << sinks;
  }
  EXPECT_NE(sinks.find("error=refused by the server: HTTP 503"), std::string::npos) << sinks;
  EXPECT_EQ(sinks.find(server.Url()), std::string::npos)
      << "the upload address may hold credentials";
  rapidjson::Document listed;
  const std::string json = Incidents("sinks --json").second;
  listed.Parse(json.c_str(), json.size());
  // Checked before indexing, since an index past the end is an assertion in rapidjson. The lines
  // below also rely on the order of the sinks: upload at 0, syslog at 1.
  ASSERT_TRUE(!listed.HasParseError() && listed.IsArray() && listed.Size() == 4) << json;
  EXPECT_STREQ(listed[1]["state"].GetString(), "connected");
  EXPECT_EQ(listed[0]["backlog"].GetInt(), kLogs);

  // An empty script ends the refusals. The upload was the last sink the logs were waiting for, so
  // the spool can now drain.
  server.Script({});
  ASSERT_TRUE(WaitFor([] { return Spool().List().empty(); }))
      << ReadFile(Root().Sub("var/log/ReportCourier.log"));
  // Exactly 20 accepted uploads means the many refused tries led to no double delivery. RELP is
  // counted again for the same reason: retrying one sink must not repeat a log to another.
  EXPECT_EQ(server.Accepted(), size_t(kLogs));
  EXPECT_EQ(rsyslog.Messages(TestRsyslog::kRelp).size(), size_t(kLogs)) << "nothing was sent twice";
  courier->Release();
}

TEST(CourierSinks, RelpLosesNothingWhenTheCollectorIsKilledAndRestarted) {
  TestRsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
  Configure(FastRetries() + "relp_url = " + rsyslog.Url(TestRsyslog::kRelp) +
            "\nbatch_size = 50\n");
  // Large enough that a kill after the first 200 messages lands with many logs still to come; the
  // later check on before confirms that it did.
  constexpr int kLogs = 1000;
  FILE* output = nullptr;
  pid_t writer = StartWriter(kLogs, &output, "record");
  ASSERT_GT(writer, 0);
  // Kill the collector with SIGKILL in the middle, and start it again a moment later.
  ASSERT_TRUE(WaitFor([&] { return rsyslog.Messages(TestRsyslog::kRelp).size() >= 200; },
                      std::chrono::seconds(60)));
  rsyslog.Kill();
  // Counted between Kill and Start, so it holds what the first run of the collector took and
  // nothing from the second.
  const size_t before = rsyslog.Messages(TestRsyslog::kRelp).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();

  std::set<int> accepted;
  char line[128];
  // The loop has to stop at "done": the writer stays alive after printing it, so its output never
  // ends and another fgets would block.
  while (std::fgets(line, sizeof line, output) != nullptr && std::strncmp(line, "done", 4) != 0) {
    int n = -1;
    if (std::sscanf(line, "accepted %d", &n) == 1) accepted.insert(n);
  }
  // All 1000 must be accepted although the collector was down for part of the time: taking a log
  // into the spool must not depend on a sink being reachable.
  EXPECT_EQ(accepted.size(), size_t(kLogs));
  // The result is kept instead of asserted at once, because a failing ASSERT returns from the test
  // and would leave the writer running. The writer must live during the wait, since it is the
  // process that delivers.
  const bool drained = WaitFor([] { return Spool().List().empty(); }, std::chrono::seconds(120));
  // The writer never exits by itself, so it is killed; waitpid then reaps it so that no zombie
  // process remains.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  std::fclose(output);
  ASSERT_TRUE(drained) << ReadFile(Root().Sub("var/log/ReportCourier.log"));
  EXPECT_LT(before, size_t(kLogs)) << "the collector was killed in the middle";

  // Every log arrived; a log seen twice came with the same incident id both times.
  std::map<std::string, std::set<std::string>> idsByEvent;
  // Ids are gathered in a set per event, so a log sent again under the same id counts once, while
  // a second id for the same event makes the set grow to 2.
  for (const std::string& message : rsyslog.Messages(TestRsyslog::kRelp)) {
    std::string id, payload;
    ASSERT_TRUE(SplitCourierMessage(message, &id, &payload)) << message;
    idsByEvent[EventIdOf(payload)].insert(id);
  }
  // Goes through the numbers that were sent, not the messages that came, since a lost log would
  // leave no message to look at.
  for (int n = 0; n < kLogs; ++n) {
    auto it = idsByEvent.find("incident-" + std::to_string(n));
    ASSERT_NE(it, idsByEvent.end()) << "incident " << n << " was lost";
    EXPECT_EQ(it->second.size(), 1u) << "incident " << n << " arrived under two ids";
  }
}

TEST(CourierSinks, AHostKilledMidDeliveryLosesNothing) {
  TestRsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
  const std::string ecs = Root().Sub("incidents.ndjson");
  Configure(FastRetries() + "relp_url = " + rsyslog.Url(TestRsyslog::kRelp) +
            "\necs_file = " + ecs + "\nbatch_size = 20\n");
  constexpr int kLogs = 1000;
  FILE* output = nullptr;
  pid_t writer = StartWriter(kLogs, &output, "record");
  ASSERT_GT(writer, 0);
  ASSERT_TRUE(WaitFor([&] { return rsyslog.Messages(TestRsyslog::kRelp).size() >= 100; },
                      std::chrono::seconds(60)));
  // The collector stops answering, so a batch is in flight, unacknowledged, when the host dies.
  rsyslog.Pause();
  // Gives the courier time to send to the stopped collector, so that something is waiting for an
  // answer when the host dies.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The host must die before Resume. In the other order the collector could acknowledge the
  // waiting batch first, and the test would no longer cover an unanswered one.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  rsyslog.Resume();
  std::set<int> accepted;
  char line[128];
  // No check for "done" is needed here: the writer is dead, so reading ends by itself after the
  // lines it had already flushed.
  while (std::fgets(line, sizeof line, output) != nullptr) {
    int n = -1;
    if (std::sscanf(line, "accepted %d", &n) == 1) accepted.insert(n);
  }
  std::fclose(output);
  // The kill may come before all 1000 logs were handed over, so the set may be smaller. Without
  // this check an empty set would let the final loop pass without testing anything.
  ASSERT_FALSE(accepted.empty());
  EXPECT_FALSE(Spool().List().empty()) << "the host was killed in the middle of the delivery";

  // The next start delivers the rest.
  writer = StartWriter(0, &output);
  ASSERT_GT(writer, 0);
  // The new writer was started with a count of 0: it adds no logs and stays up, so what is
  // delivered from here on comes out of the spool the killed host left behind.
  const bool drained = WaitFor([] { return Spool().List().empty(); }, std::chrono::seconds(120));
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  std::fclose(output);
  ASSERT_TRUE(drained) << ReadFile(Root().Sub("var/log/ReportCourier.log"));

  // Filled from all messages the collector took, before and after the kill. As in the previous
  // test, a repeat is allowed if it carries the same id.
  std::map<std::string, std::set<std::string>> relp;
  for (const std::string& message : rsyslog.Messages(TestRsyslog::kRelp)) {
    std::string id, payload;
    ASSERT_TRUE(SplitCourierMessage(message, &id, &payload)) << message;
    relp[EventIdOf(payload)].insert(id);
  }
  std::map<std::string, std::set<std::string>> file;
  std::istringstream lines(ReadFile(ecs));
  // Every line has to parse, so the kill must not leave a half-written document in the file,
  // neither at its end nor glued to the next one.
  for (std::string document; std::getline(lines, document);) {
    rapidjson::Document doc;
    doc.Parse(document.c_str(), document.size());
    ASSERT_FALSE(doc.HasParseError()) << document;
    file[doc["channelguard"]["event_id"].GetString()].insert(doc["event"]["id"].GetString());
  }
  // Only logs reported as accepted are owed. One that reached the spool just before the kill,
  // without its "accepted" line, may arrive as well and is not held against the courier.
  for (int n : accepted) {
    const std::string event = "incident-" + std::to_string(n);
    // The same two checks run for both sinks: the event is there, and it came under a single id.
    for (auto* received : {&relp, &file}) {
      auto it = received->find(event);
      ASSERT_NE(it, received->end()) << event << " was lost";
      EXPECT_EQ(it->second.size(), 1u) << event << " arrived under two ids";
    }
  }
}

TEST(CourierSinks, TlsDeliversOnlyToACollectorTheConfiguredCaVouchesFor) {
  TempDir pki;
  TestCa ca(pki.path());
  ASSERT_TRUE(ca.ok) << "openssl could not make the test CA";
  // trust is the path written to tls_ca_file, clientCertRequired goes to the collector, and
  // giveClientCert adds the courier's own certificate and key. delivered selects which half of the
  // loop body checks the outcome.
  struct Case {
    const char* name;
    bool clientCertRequired;
    std::string trust;
    bool giveClientCert;
    bool delivered;
  };
  // The collector is set up from the same ca in all three cases. The last one differs from the
  // first just in the CA file the courier is given, so a refusal there can be put down to trust.
  const Case cases[] = {
      {"the collector's CA is trusted", false, ca.ca, false, true},
      {"a client certificate where the collector asks for one", true, ca.ca, true, true},
      {"another CA: nothing is sent", false, ca.otherCa, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRsyslog rsyslog(&ca, c.clientCertRequired);
    ASSERT_TRUE(rsyslog.Up()) << rsyslog.Output();
    Spool().List();
    // Clears out what an earlier case may have left, because the refusing case expects exactly one
    // log in the spool.
    for (const std::string& id : Spool().List()) Spool().Remove(id);
    // The ecs format turns the syslog payload into an ECS document, which is what the delivered
    // branch parses and reads event.action and event.id from.
    std::string conf = FastRetries() + "syslog_url = " + rsyslog.Url(TestRsyslog::kTls) +
                       "\ntls_ca_file = " + c.trust + "\nformat = ecs\n";
    if (c.giveClientCert)
      conf += "tls_cert_file = " + ca.clientCert + "\ntls_key_file = " + ca.clientKey + "\n";
    Configure(conf);
    Courier::IUploadFile* courier = Courier();
    ASSERT_NE(courier, nullptr);
    courier->Initialise(0);
    ASSERT_TRUE(courier->Upload(Record(7).c_str(), "data_leakage_prevent"));
    if (c.delivered) {
      ASSERT_TRUE(WaitFor([&] { return !rsyslog.Messages(TestRsyslog::kTls).empty(); }))
          << rsyslog.Output() << ReadFile(Root().Sub("var/log/ReportCourier.log"));
      std::string id, payload;
      ASSERT_TRUE(SplitCourierMessage(rsyslog.Messages(TestRsyslog::kTls)[0], &id, &payload));
      rapidjson::Document doc;
      doc.Parse(payload.c_str(), payload.size());
      ASSERT_FALSE(doc.HasParseError()) << payload;
      EXPECT_STREQ(doc["event"]["action"].GetString(), "block");
      // The id stands twice in a message, in the part SplitCourierMessage takes apart and inside
      // the document; both must name the same log.
      EXPECT_EQ(std::string(doc["event"]["id"].GetString()), id);
      ASSERT_TRUE(WaitFor([] { return Spool().List().empty(); }));
    } else {
      // Waits for the refusal to be logged first. Looking for messages straight after Upload would
      // find none even if the courier were about to send.
      ASSERT_TRUE(WaitFor([] {
        return ReadFile(Root().Sub("var/log/ReportCourier.log")).find("not trusted") !=
               std::string::npos;
      })) << ReadFile(Root().Sub("var/log/ReportCourier.log"));
      EXPECT_TRUE(rsyslog.Messages(TestRsyslog::kTls).empty());
      EXPECT_EQ(Spool().List().size(), 1u) << "the log waits for a collector it may trust";
    }
    courier->Release();
  }
}

TEST(CourierSinks, TheEcsFileHoldsWholeLinesAndRotatesBySize) {
  const std::string ecs = Root().Sub("siem/incidents.ndjson");
  // A line cut by a crash of an earlier writer.
  Root().Write("siem/incidents.ndjson", "{\"@timestamp\":\"2026-01-01T00:00:00.000Z\"}\n{\"cut");
  // At 8192 bytes a file, 30 records do not fit into one, which forces rotation. ecs_keep has to
  // be high enough that no rotated file is dropped, because the last check looks for all 30
  // events.
  Configure(FastRetries() + "ecs_file = " + ecs + "\necs_max_bytes = 8192\necs_keep = 20\n");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  constexpr int kLogs = 30;
  for (int n = 0; n < kLogs; ++n)
    ASSERT_TRUE(courier->Upload(Record(n).c_str(), "data_leakage_prevent"));
  // The files are read only after the spool is empty and the courier released, so that no line is
  // still being written.
  ASSERT_TRUE(WaitFor([] { return Spool().List().empty(); }))
      << ReadFile(Root().Sub("var/log/ReportCourier.log"));
  courier->Release();

  std::set<std::string> events;
  bool rotated = false;
  for (const auto& file : fs::directory_iterator(Root().Sub("siem"))) {
    const std::string text = ReadFile(file.path());
    EXPECT_LE(text.size(), 8192u) << file.path();
    // A rotated file is recognised by its extension: a name like incidents.ndjson.1 has the
    // extension .1, while the current file has .ndjson.
    rotated |= file.path().extension() != ".ndjson";
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << file.path();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      rapidjson::Document doc;
      doc.Parse(line.c_str(), line.size());
      // This also covers the cut line written at the start: had it stayed in the file, alone or
      // joined to the next record, it would not parse.
      ASSERT_FALSE(doc.HasParseError()) << file.path() << ": " << line;
      // The complete line written at the start has no channelguard member, so it is passed over
      // and not indexed.
      if (doc.HasMember("channelguard")) events.insert(doc["channelguard"]["event_id"].GetString());
    }
  }
  EXPECT_TRUE(rotated);
  // Events were gathered over all files first, because directory_iterator gives no particular
  // order and an event may be in any of them.
  for (int n = 0; n < kLogs; ++n) EXPECT_TRUE(events.count("incident-" + std::to_string(n))) << n;
}

// No sink is configured, so nothing leaves the spool by delivery: three logs fill it and the
// fourth is refused.
TEST(CourierSinks, AFullSpoolRefusesLogsAndSaysSo) {
  Configure("max_spool_entries = 3\n");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  for (int n = 0; n < 3; ++n)
    EXPECT_TRUE(courier->Upload(Record(n).c_str(), "data_leakage_prevent"));
  EXPECT_FALSE(courier->Upload(Record(3).c_str(), "data_leakage_prevent"));
  EXPECT_EQ(Spool().List().size(), 3u);
  EXPECT_NE(ReadFile(Root().Sub("var/log/ReportCourier.log")).find("the spool is full (3 logs"),
            std::string::npos);
  // Removing one entry by hand leaves two under a bound of three, so there is room for one more
  // log.
  Spool().Remove(Spool().List()[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(courier->Upload(Record(4).c_str(), "data_leakage_prevent"));
}

// The bound is read again whenever agent.conf changes, also by an edit of the same size made at
// once, and a file that goes away gives the default bound.
TEST(CourierSinks, TheSpoolBoundFollowsEveryEditOfTheConfiguration) {
  Configure("max_spool_entries = 3\n");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  // accepted counts the logs a step adds, not the total in the spool, since the spool keeps its
  // entries from step to step.
  struct Step {
    const char* name;
    const char* conf;  // null: agent.conf removed
    int accepted;      // logs accepted before the next one is refused (-1: none refused)
  };
  // The total after the steps runs 3, 5, 7, 10, 10, 15. A bound of 5 with 3 logs held leaves room
  // for 2, and a bound of 2 with 10 held refuses the next log at once but removes none.
  const Step kSteps[] = {
      {"bound 3", "max_spool_entries = 3\n", 3},
      {"same size, bound 5", "max_spool_entries = 5\n", 2},
      {"same size again, bound 7", "max_spool_entries = 7\n", 2},
      {"longer, bound 10", "max_spool_entries = 10\n", 3},
      {"lowered below the count", "max_spool_entries = 2\n", 0},
      {"removed: the default bound", nullptr, -1},
  };
  int n = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    if (step.conf != nullptr) {
      Configure(step.conf);
    } else {
      ASSERT_EQ(::unlink(Root().Sub("conf/agent.conf").c_str()), 0);
    }
    // With no refusal expected, five logs are tried on top of the 10 held, so the default bound
    // has to be at least 15.
    const int tries = step.accepted < 0 ? 5 : step.accepted;
    for (int i = 0; i < tries; ++i) {
      EXPECT_TRUE(courier->Upload(Record(n++).c_str(), "data_leakage_prevent")) << i;
    }
    // n is not advanced here: the refused log was not stored, and the next step offers the same
    // number again.
    if (step.accepted >= 0) EXPECT_FALSE(courier->Upload(Record(n).c_str(), "data_leakage_prevent"));
  }
  // 3 + 2 + 2 + 3 + 0 + 5 = 15: no accepted log was lost when the bound changed, and no refused
  // one was stored.
  EXPECT_EQ(Spool().List().size(), 15u);
}

}  // namespace
}  // namespace cg::testing

// ReportCourier.so as the module drives it: logs kept durably in the incident spool, the documents
// a log names, and the upload to a server that removes a log only after the server took it, also
// when the process dies in the middle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "agent/spool/IncidentSpool.h"
#include "agent/spool/JournalFile.h"
#include "Text.h"
#include "courier/IUploadFile.h"
#include "tests/agent/CourierTestSupport.h"
#include "tests/agent/TestHttpServer.h"

namespace cg::testing {
namespace {

// Drives the courier through its exported interface and checks the result from outside it: entries
// read back with Entries() or Spool(), the text of ReportCourier.log, and the requests a local
// TestHttpServer recorded. The tests set up a configuration with Configure before they ask
// Courier() for the interface. Taking a log and sending it are separate steps, so the tests first
// look at what the spool holds and then wait for the upload thread to empty it. The kill test runs
// the courier in a separate writer process, since SIGKILL would end the test itself. The last test
// reads and purges the same spool with the incidents command.
TEST(ReportCourier, AcceptedLogsAreKeptInTheSpoolAsTheyCame) {
  Configure("");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  // The log holds real line breaks, the two characters backslash and n, and bytes outside ASCII.
  // An entry is stored as JSON, so these have to be escaped on the way in and restored exactly on
  // the way out; mixing up the two kinds of line break would show here.
  const std::string log = "{\n    \"fields\": [\"\xE6\x9C\xBA\xE5\xAF\x86\", \"\\n\"]\n}";
  ASSERT_TRUE(courier->Upload(log.c_str(), "data_leakage_prevent"));
  ASSERT_TRUE(courier->Upload("second", "other_type"));
  // A null log or a null type is refused and leaves nothing behind: the pending count below is 2,
  // not 4.
  EXPECT_FALSE(courier->Upload(nullptr, "data_leakage_prevent"));
  EXPECT_FALSE(courier->Upload("x", nullptr));
  EXPECT_EQ(courier->GetPendingCount(), 2);
  std::vector<reportcourier::SpoolEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].logText, log);
  EXPECT_EQ(entries[0].logType, "data_leakage_prevent");
  EXPECT_EQ(entries[0].source, "courier");
  EXPECT_EQ(entries[1].logText, "second");
  EXPECT_TRUE(reportcourier::IsIncidentId(entries[0].id));
  // Nothing else is left in the folder but the courier's journal: no temporary names, the files
  // are the owner's only.
  namespace fs = std::filesystem;
  for (const auto& file : fs::directory_iterator(Root().Sub("var/spool/incidents"))) {
    // The journal is excused from the .json extension, but not from the permission check that
    // follows.
    if (!reportcourier::IsJournalName(file.path().filename().string())) {
      EXPECT_EQ(file.path().extension(), ".json") << file.path();
    }
    // The mask drops bits beyond the permission bits, and what is left must be exactly 0600.
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// An explained log is kept with its explanation in the same write; one whose explanation cannot
// be kept is still kept, alone, and the courier's log says what was lost.
TEST(ReportCourier, AnExplainedLogIsKeptEvenWhenItsExplanationCannotBe) {
  Configure("");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  struct Case {
    const char* name;
    std::string explanation;
    bool kept;  // the explanation is beside the log
  } cases[] = {
      {"an explanation", "{\"why\":\"the orchid rule\"}", true},
      {"an empty explanation", "", false},
      {"an explanation over the spool's limit",
       std::string(reportcourier::kMaxSpoolLogBytes + 1, ' '), false},
  };
  for (const Case& c : cases) {
    // UploadExplained does not hand back the id, and the entries of earlier cases are still in the
    // spool. The new entry is therefore found as the difference between the listing before the
    // call and the one after it.
    const std::set<std::string> before = [] {
      std::vector<std::string> ids = Spool().List();
      return std::set<std::string>(ids.begin(), ids.end());
    }();
    const std::string log = std::string("{\"case\":\"") + c.name + "\"}";
    int32_t count = 0;
    // A count of 0 with a null list means a log without documents. The call must answer true in
    // all three cases, because losing the explanation does not make the log refused.
    ASSERT_TRUE(courier->UploadExplained(count, nullptr, log.c_str(), "data_leakage_prevent",
                                         c.explanation.c_str()))
        << c.name;
    std::vector<std::string> added;
    for (const std::string& id : Spool().List()) {
      if (before.count(id) == 0) added.push_back(id);
    }
    // Exactly one new id: an explanation that failed must not lead to the log being kept a second
    // time, or not at all.
    ASSERT_EQ(added.size(), 1u) << c.name;
    cg::Result<reportcourier::SpoolEntry> entry = Spool().Read(added[0]);
    ASSERT_TRUE(entry.ok()) << c.name << ": " << entry.status().ToString();
    EXPECT_EQ(entry->logText, log) << c.name;
    cg::Result<std::string> explanation = Spool().ReadExplanation(added[0]);
    EXPECT_EQ(explanation.ok(), c.kept) << c.name << ": " << explanation.status().ToString();
    // The explanation is dereferenced only when the read succeeded; a mismatch between the two
    // flags was already reported by the line above.
    if (c.kept && explanation.ok()) EXPECT_EQ(*explanation, c.explanation) << c.name;
  }
  // The message comes from the third case, whose explanation is a single byte over
  // kMaxSpoolLogBytes.
  EXPECT_NE(ReadFile(Root().Sub("var/log/ReportCourier.log"))
                .find("was not kept: the explanation is too large"),
            std::string::npos);
}

TEST(ReportCourier, TheDocumentsOfALogAreListedAndKeptWithIt) {
  Configure("");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  const std::string temporary = Root().Write("tmp/mail 1.txt", "attachment bytes");
  const std::string user = Root().Write("docs/user.txt", "user file");
  // The log names three paths: a file to be copied, a user's file to be left in place, and one
  // that does not exist. Their order here is the order of the items and of the spooled documents
  // checked below.
  const std::string log =
      "{\"fields\":[{\"name\":\"file_postions\",\"value_type\":5,\"value_string\":[\"" + temporary +
      "\",\"" + user + "\",\"" + Root().Sub("gone.txt") + "\"]}]}";
  Courier::UploadFileList* files = nullptr;
  // The missing file counts too, so the answer is 3 and not 2.
  ASSERT_EQ(courier->GetAttachedFiles(log.c_str(), &files), 3);
  ASSERT_NE(files, nullptr);
  Courier::IUploadFileItem* first = courier->GetFileItem(files, 3, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(korbase::ToUtf8(first->GetPath()), temporary);
  EXPECT_EQ(korbase::ToUtf8(first->GetName()), "mail 1.txt");
  EXPECT_EQ(first->GetSize(), 16u);
  EXPECT_TRUE(first->Exists());
  EXPECT_FALSE(first->GetKeepCopy());
  // The flag starts out false and is set for the first item alone. This is why only documents[0]
  // has a copy in the spool afterwards.
  first->SetKeepCopy(true);
  Courier::IUploadFileItem* missing = courier->GetFileItem(files, 3, 2);
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->Exists());
  EXPECT_EQ(missing->GetSize(), 0u);
  // Valid indexes run from 0 to 2, so 3 and -1 both answer null instead of reading outside the
  // list.
  EXPECT_EQ(courier->GetFileItem(files, 3, 3), nullptr);
  EXPECT_EQ(courier->GetFileItem(files, 3, -1), nullptr);
  EXPECT_EQ(courier->GetFileItem(files, 2, 2), nullptr);  // the caller's count bounds the list

  // The count is handed over as a variable and read again after the call: with all three documents
  // taken it still says 3.
  int32_t count = 3;
  ASSERT_TRUE(courier->UploadWithFiles(count, files, log.c_str(), "data_leakage_prevent"));
  EXPECT_EQ(count, 3);
  // The items were reached through this list, so none of them is used after it is freed.
  courier->FreeFileList(files);
  std::vector<reportcourier::SpoolEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].documents.size(), 3u);
  EXPECT_EQ(entries[0].documents[0].path, temporary);
  EXPECT_FALSE(entries[0].documents[0].copy.empty());
  // The copy is recorded as a name inside the spool folder, not as a full path.
  EXPECT_EQ(ReadFile(Root().Sub("var/spool/incidents/" + entries[0].documents[0].copy)),
            "attachment bytes");
  EXPECT_TRUE(entries[0].documents[1].copy.empty());  // the user's own file stays where it is
  EXPECT_EQ(entries[0].documents[1].size, 9u);
  // A document that was already gone stays in the entry with size 0, so the log still shows that
  // it was named.
  EXPECT_EQ(entries[0].documents[2].size, 0u);

  // A text that is not a log names no documents.
  Courier::UploadFileList* none = reinterpret_cast<Courier::UploadFileList*>(1);
  // The pointer starts as a non-null dummy, so the null check that follows proves the call wrote
  // to it.
  EXPECT_EQ(courier->GetAttachedFiles("not json", &none), 0);
  EXPECT_EQ(none, nullptr);
  // Freeing a null list is allowed, so a caller needs no check after a log without documents.
  courier->FreeFileList(nullptr);
  int32_t zero = 0;
  EXPECT_TRUE(courier->UploadWithFiles(zero, nullptr, "{}", "data_leakage_prevent"));
  EXPECT_EQ(zero, 0);
}

TEST(ReportCourier, LogsLeaveTheSpoolOnlyWhenTheServerTookThem) {
  TestHttpServer server;
  // The first request is answered 500 and the second 503; later ones are taken with 200. Two logs
  // thus need at least 2 refused and 2 accepted requests, which is the 4 asked for below.
  server.Script({500, 503});
  Configure(FastRetries(server.Url()));
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  courier->Initialise(0);
  ASSERT_TRUE(courier->Upload("{\"fields\":[],\"n\":1}", "data_leakage_prevent"));
  ASSERT_TRUE(WaitFor([&] { return server.Received() >= 1; }));
  // The wait before this one makes sure there is a request to index. Its status is waited for
  // separately, because a request can be received before it is answered.
  ASSERT_TRUE(WaitFor([&] { return server.Requests()[0].status == 500; }));
  EXPECT_EQ(courier->GetPendingCount(), 1);  // refused: still there
  ASSERT_TRUE(courier->Upload("{\"fields\":[],\"n\":2}", "data_leakage_prevent"));
  ASSERT_TRUE(WaitFor([&] { return courier->GetPendingCount() == 0; }));
  std::vector<TestHttpServer::Request> requests = server.Requests();
  ASSERT_GE(requests.size(), 4u);
  std::set<std::string> taken;
  for (const auto& r : requests) {
    EXPECT_EQ(r.head.rfind("POST /incidents HTTP/1.1", 0), 0u) << r.head;
    EXPECT_NE(r.head.find("multipart/form-data"), std::string::npos);
    // Refused requests also carry a log, but only one answered with 200 counts as taken.
    if (r.status != 200) continue;
    EXPECT_NE(r.body.find("name=\"incident_id\""), std::string::npos);
    EXPECT_NE(r.body.find("data_leakage_prevent"), std::string::npos);
    for (const char* n : {"1", "2"}) {
      // The whole log is searched for, closing brace included, so a body that holds just part of
      // it does not count.
      if (r.body.find(std::string("{\"fields\":[],\"n\":") + n + "}") != std::string::npos)
        taken.insert(n);
    }
  }
  EXPECT_EQ(taken, (std::set<std::string>{"1", "2"}));
  courier->Release();  // the upload thread ends
  ASSERT_TRUE(courier->Upload("{\"n\":3}", "data_leakage_prevent"));
  // Nothing signals that an upload did not happen, so the test gives a thread that might still run
  // 300 ms to send the log. The log must still be pending: it is accepted after Release, but not
  // sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(courier->GetPendingCount(), 1);
  const std::string log = ReadFile(Root().Sub("var/log/ReportCourier.log"));
  EXPECT_NE(log.find("refused by the server: HTTP 500"), std::string::npos) << log;
  EXPECT_EQ(log.find(server.Url()), std::string::npos) << "the address may hold credentials";
}

TEST(ReportCourier, NoServerOrAnAddressOfAnotherKindKeepsEveryLog) {
  // The server is created just to learn a port number; once it is destroyed, connecting to that
  // port is refused.
  int closed = 0;
  {
    TestHttpServer gone;  // a port that nobody listens on once it is destroyed
    closed = gone.Port();
  }
  // The last address is wrapped in std::string because all elements of the braced list must have
  // the same type.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed) + "/x", "file://" + Root().Sub("stolen"),
        std::string("ftp://127.0.0.1:1/x")}) {
    Configure(FastRetries(url));
    Courier::IUploadFile* courier = Courier();
    ASSERT_NE(courier, nullptr);
    courier->Initialise(0);
    ASSERT_TRUE(courier->Upload("{\"fields\":[]}", "data_leakage_prevent"));
    // Leaves time for some tries at the short retry delays before Release ends the round.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    courier->Release();
  }
  // Configure does not empty the spool between rounds, so three rounds with one log each leave 3
  // entries.
  EXPECT_EQ(Entries().size(), 3u);
  // An upload that honoured the file address would have created this file.
  EXPECT_FALSE(std::filesystem::exists(Root().Sub("stolen")));
  EXPECT_NE(ReadFile(Root().Sub("var/log/ReportCourier.log")).find("not sent"), std::string::npos);
}

TEST(ReportCourier, AHostKilledWhileUploadingLosesNothing) {
  TestHttpServer server;
  server.Stall(true);  // the server takes the first request and does not answer
  Configure(FastRetries(server.Url()));
  constexpr int kLogs = 200;
  FILE* output = nullptr;
  pid_t writer = StartWriter(kLogs, &output);
  ASSERT_GT(writer, 0);
  std::set<int> accepted;
  char line[128];
  // Kill it while it still spools and while its upload is in flight.
  while (std::fgets(line, sizeof line, output) != nullptr) {
    int n = -1;
    if (std::sscanf(line, "accepted %d", &n) == 1) accepted.insert(n);
    // Both conditions matter: 60 of the 200 logs are surely accepted, and a request has reached
    // the stalled server, so an upload is open when the kill comes.
    if (accepted.size() >= 60 && server.Received() >= 1) break;
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // Lines the writer printed before it died can still be in the pipe. They are acceptances as
  // well, and the loop ends once the pipe is empty and its writing end is closed.
  while (std::fgets(line, sizeof line, output) != nullptr) {
    int n = -1;
    if (std::sscanf(line, "accepted %d", &n) == 1) accepted.insert(n);
  }
  std::fclose(output);
  // Guards against a writer that ended early: without these two checks the test could pass having
  // shown nothing.
  ASSERT_GE(server.Received(), 1u);
  ASSERT_GE(accepted.size(), 60u);

  // Every log the courier accepted is in the spool, whole.
  std::set<int> spooled;
  for (const auto& entry : Entries()) {
    int n = -1;
    ASSERT_EQ(std::sscanf(entry.logText.c_str(), "{\"fields\":[],\"n\":%d}", &n), 1)
        << entry.logText;
    spooled.insert(n);
  }
  // The check goes one way only. The spool may hold more logs than were reported, since the writer
  // can die after keeping a log and before printing its line.
  for (int n : accepted) EXPECT_TRUE(spooled.count(n)) << "log " << n << " was lost";

  // The next start sends them all; each leaves the spool once the server took it.
  server.Stall(false);
  // With 0 logs to write, the second writer adds nothing and just sends what the first one left.
  writer = StartWriter(0, &output);
  ASSERT_GT(writer, 0);
  bool drained = WaitFor([] { return Spool().List().empty(); }, std::chrono::seconds(30));
  // The writer is stopped and collected before drained is asserted, so that a failed assertion
  // does not leave it running.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  std::fclose(output);
  ASSERT_TRUE(drained);
  std::set<int> delivered;
  std::regex number("\\{\"fields\":\\[\\],\"n\":([0-9]+)\\}");
  for (const auto& r : server.Requests()) {
    std::smatch m;
    // A set is used because a log may arrive more than once, for example when its answer was lost
    // with the first writer.
    if (r.status == 200 && std::regex_search(r.body, m, number)) delivered.insert(std::stoi(m[1]));
  }
  // The loop runs over the spooled logs, which include the accepted ones, so logs kept but never
  // reported must arrive too.
  for (int n : spooled) EXPECT_TRUE(delivered.count(n)) << "log " << n << " was never delivered";
}

TEST(DlpagentIncidents, ListShowAndPurgeTheSpool) {
  Configure("");
  Courier::IUploadFile* courier = Courier();
  ASSERT_NE(courier, nullptr);
  const std::string first =
      "{\n    \"fields\": [\n        {\n            \"name\": \"matchrule_name\",\n            "
      "\"value_type\": 5,\n            \"value_string\": [\n                \"Secrets\"\n            ]\n        }\n    ]\n}";
  ASSERT_TRUE(courier->Upload(first.c_str(), "data_leakage_prevent"));
  ASSERT_TRUE(courier->Upload("{\"fields\":[]}", "data_leakage_prevent"));
  std::vector<std::string> ids = Spool().List();
  ASSERT_EQ(ids.size(), 2u);

  auto [status, list] = Incidents("list");
  EXPECT_EQ(status, 0);
  // The severity is blank because this log has no field for it, while the rule name is taken from
  // its matchrule_name field.
  EXPECT_TRUE(std::regex_search(list, std::regex("^" + ids[0] +
                                                 "  [0-9T:-]+Z  data_leakage_prevent  courier  "
                                                 "documents=0  severity=  rules=Secrets\n")))
      << list;
  EXPECT_NE(list.find(ids[1] + "  "), std::string::npos);
  // The log comes back with its own line breaks and indentation, followed by one added newline.
  EXPECT_EQ(Incidents("show " + ids[0]), std::make_pair(0, first + "\n"));
  // A path, a real id with one character too many and an empty id all end with status 1. The
  // quotes keep the empty one as an argument of its own.
  for (const std::string& bad : {std::string("../../etc/passwd"), ids[0] + "x", std::string("")}) {
    EXPECT_EQ(Incidents("show '" + bad + "'").first, 1) << bad;
  }
  EXPECT_EQ(Incidents("purge " + ids[0]), std::make_pair(0, std::string("removed 1\n")));
  EXPECT_EQ(Spool().List(), std::vector<std::string>{ids[1]});
  // Without ids nothing goes unasked: --all says so.
  EXPECT_EQ(Incidents("purge").first, 2);
  EXPECT_EQ(Spool().List(), std::vector<std::string>{ids[1]});
  EXPECT_EQ(Incidents("purge --all"), std::make_pair(0, std::string("removed 1\n")));
  EXPECT_TRUE(Spool().List().empty());
  // Status 2 stands for a command that was used wrongly, as with purge without ids, and 1 for an
  // id that cannot be shown.
  EXPECT_EQ(Incidents("bogus").first, 2);
}

}  // namespace
}  // namespace cg::testing

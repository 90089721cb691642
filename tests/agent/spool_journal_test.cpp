// The spool's journal: an entry Add reported is readable at once by any reader, stays whole and
// complete through a writer killed at any point and through a crash of the machine (simulated by
// leaving journals and entry files as such a crash leaves them), and a journal that cannot take an
// entry hands it to the path without it, losing nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "agent/spool/JournalFile.h"
#include "agent/spool/SpoolFiles.h"
#include "agent/spool/SpoolJournal.h"
#include "tests/testutil/TempDir.h"

extern char** environ;

namespace reportcourier {
namespace {

namespace fs = std::filesystem;

// What a writer process reported: the id Add answered and the log it wrote.
struct Reported {
  std::string id;
  std::string tag;  // "PID-THREAD-N"
  bool explained = false;
};

// A spool_writer process with its standard output on a pipe.
class Writer {
 public:
  explicit Writer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> text = {SPOOL_WRITER};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (posix_spawn(&m_pid, SPOOL_WRITER, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_out = fdopen(fds[0], "r");
  }
  ~Writer() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_out != nullptr) fclose(m_out);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  pid_t pid() const { return m_pid; }
  // The next whole line the writer printed; false at the end of its output.
  bool Next(Reported* reported) {
    char line[256];
    if (m_out == nullptr || std::fgets(line, sizeof line, m_out) == nullptr) return false;
    std::string text(line);
    if (text.empty() || text.back() != '\n') return false;  // cut short: not reported
    std::istringstream fields(text);
    std::string thread, n;
    fields >> reported->id >> thread >> n;
    reported->tag = std::to_string(m_pid) + "-" + thread + "-" + n;
    reported->explained = std::stol(n) % 2 == 0;
    return true;
  }
  // Everything the writer prints from here on, until it ends.
  std::string Rest() {
    std::string text;
    char buffer[4096];
    for (size_t n; m_out != nullptr && (n = std::fread(buffer, 1, sizeof buffer, m_out)) > 0;) {
      text.append(buffer, n);
    }
    return text;
  }
  void Kill() { kill(m_pid, SIGKILL); }
  // The exit status; -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

std::string Log(const std::string& tag) { return "{\"writer\":\"" + tag + "\"}"; }
std::string Why(const std::string& tag) { return "{\"why\":\"" + tag + "\"}"; }

// Every reported entry is there whole with its explanation; every entry in the folder is whole;
// nothing else is left: no temporary names, no journal of a writer that is gone.
void ExpectWholeAndComplete(const std::string& folder, const std::vector<Reported>& reported) {
  CIncidentSpool spool(folder);
  for (const Reported& r : reported) {
    cg::Result<SpoolEntry> entry = spool.Read(r.id);
    ASSERT_TRUE(entry.ok()) << r.id << " (" << r.tag << "): " << entry.status().ToString();
    EXPECT_EQ(entry->logText, Log(r.tag)) << r.id;
    cg::Result<std::string> explanation = spool.ReadExplanation(r.id);
    if (r.explained) {
      ASSERT_TRUE(explanation.ok()) << r.id << ": " << explanation.status().ToString();
      EXPECT_EQ(*explanation, Why(r.tag)) << r.id;
    }
  }
  for (const std::string& id : spool.List()) {
    cg::Result<SpoolEntry> entry = spool.Read(id);
    EXPECT_TRUE(entry.ok()) << "half an entry: " << id << ": " << entry.status().ToString();
  }
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
    EXPECT_FALSE(IsJournalName(name)) << "journal left behind: " << name;
  }
}

TEST(SpoolJournal, AnEntryIsReadableEverywhereWhenAddAnswers) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  CIncidentSpool writer(folder);
  CIncidentSpool reader(folder);
  for (int i = 0; i < 3; ++i) {
    const std::string tag = "here-" + std::to_string(i);
    cg::Result<std::string> id =
        writer.Add("data_leakage_prevent", Log(tag), "courier", {}, i == 1 ? "" : Why(tag));
    ASSERT_TRUE(id.ok()) << id.status().ToString();
    cg::Result<SpoolEntry> entry = reader.Read(*id);
    ASSERT_TRUE(entry.ok()) << entry.status().ToString();
    EXPECT_EQ(entry->logText, Log(tag));
    if (i != 1) {
      EXPECT_EQ(*reader.ReadExplanation(*id), Why(tag));
    }
    EXPECT_EQ(reader.List().back(), *id);

    Writer other({"read", folder, *id});
    EXPECT_EQ(other.Rest(), Log(tag)) << "another process reads " << *id;
    EXPECT_EQ(other.Wait(), 0) << "another process cannot read " << *id;
  }
  // The journal is the writer's alone and no entry of the listing.
  bool found = false;
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (!IsJournalName(name)) continue;
    found = true;
    struct stat st {};
    ASSERT_EQ(lstat(file.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(name.rfind("." + std::to_string(getpid()) + "-", 0), 0u) << name;
  }
  EXPECT_TRUE(found) << "no journal in the folder";
  for (const std::string& id : reader.List()) EXPECT_TRUE(IsIncidentId(id)) << id;
}

// A writer with four threads killed with SIGKILL at random points: after the recovery every entry
// it reported is there whole, with its explanation, and nothing is left half written.
TEST(SpoolJournal, AWriterKilledAtAnyPointLosesNothingItReported) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<Reported> all;
  for (int round = 0; round < 8; ++round) {
    // Every other writer makes a spool object for each entry, as the framework's report operation
    // does: its journal outlives each of them.
    Writer writer({round % 2 == 0 ? "write" : "write-each", folder, "4", "0"});
    ASSERT_GT(writer.pid(), 0);
    const int before = std::uniform_int_distribution<int>(1, 120)(random);
    Reported r;
    for (int i = 0; i < before && writer.Next(&r); ++i) all.push_back(r);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    writer.Kill();
    while (writer.Next(&r)) all.push_back(r);  // reported before it died
    writer.Wait();
    CIncidentSpool(folder).CleanLeftovers(0);
    ExpectWholeAndComplete(folder, all);
    if (HasFatalFailure()) return;
  }
}

// Builds an entry file's text as the spool writes it.
std::string EntryText(const std::string& id, const std::string& log) {
  return "{\"id\":\"" + id +
         "\",\"log_type\":\"data_leakage_prevent\",\"received\":1,\"source\":\"courier\","
         "\"documents\":[],\"log_text\":\"" +
         log + "\"}";
}

std::string CrashId(int n) {
  char id[64];
  std::snprintf(id, sizeof id, "20261226T000000Z-%016x", n);
  return id;
}

// The journal's owner names an entry's files just after it answered: a reader that comes between
// waits for them, and the entries of an owner that died before it named them are named for the
// reader by recovering its journal.
TEST(SpoolJournal, AReaderBetweenTheAnswerAndTheNamesWaitsForThem) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int spoolFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(spoolFd, 0);
  const std::string late = CrashId(1);
  const std::string orphan = CrashId(2);
  {
    cg::Status failed = cg::Status::Ok();
    std::unique_ptr<JournalFile> journal = JournalFile::Create(spoolFd, &failed);
    ASSERT_NE(journal, nullptr) << failed.ToString();
    ASSERT_TRUE(journal->Append(late, EntryText(late, "late"), Why("late")));
    ASSERT_TRUE(journal->CountAnswered());
    std::thread owner([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(
          NameEntryFiles(spoolFd, late, EntryText(late, "late"), Why("late"), nullptr).ok());
      EXPECT_TRUE(journal->CountNamed(1));
    });
    CIncidentSpool reader(folder);
    EXPECT_EQ(reader.List(), std::vector<std::string>{late}) << "listed before it was named";
    owner.join();
    EXPECT_EQ(*reader.ReadExplanation(late), Why("late"));

    ASSERT_TRUE(journal->Append(orphan, EntryText(orphan, "orphan"), ""));
    ASSERT_TRUE(journal->CountAnswered());
  }  // closed before it named the second entry: its owner is gone
  close(spoolFd);

  CIncidentSpool reader(folder);
  cg::Result<SpoolEntry> entry = reader.Read(orphan);
  ASSERT_TRUE(entry.ok()) << entry.status().ToString();
  EXPECT_EQ(entry->logText, "orphan");
  EXPECT_EQ(reader.List(), (std::vector<std::string>{late, orphan}));
  for (const auto& file : fs::directory_iterator(folder)) {
    EXPECT_FALSE(IsJournalName(file.path().filename().string())) << "not recovered";
  }
}

// What a crash of the machine leaves of the files named from a journal's records (their data was
// not flushed yet), and the journal's own tail: the recovery makes every record's entry and
// explanation whole again, ignores a record torn at the tail, and removes the journal.
TEST(SpoolJournal, RecoveryMendsWhatACrashOfTheMachineLeft) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int spoolFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(spoolFd, 0);
  struct Case {
    const char* name;
    bool explained;
    // What is left of the entry file and of the explanation file: whole, "missing", "empty", "cut".
    const char* entryLeft;
    const char* explanationLeft;
  } cases[] = {
      {"both whole", true, "whole", "whole"},
      {"entry whole, no explanation kept", false, "whole", "missing"},
      {"entry never renamed", false, "missing", "missing"},
      {"entry empty", true, "empty", "whole"},
      {"entry cut short", false, "cut", "missing"},
      {"explanation missing", true, "whole", "missing"},
      {"explanation empty", true, "whole", "empty"},
      {"nothing named", true, "missing", "missing"},
  };
  auto leave = [&](const std::string& name, const std::string& text, const std::string& how) {
    if (how == "missing") return;
    std::string left = how == "whole"   ? text
                       : how == "empty" ? ""
                                        : text.substr(0, text.size() / 2);
    std::ofstream(folder + "/" + name, std::ios::binary) << left;
  };
  {
    cg::Status failed = cg::Status::Ok();
    std::unique_ptr<JournalFile> journal = JournalFile::Create(spoolFd, &failed);
    ASSERT_NE(journal, nullptr) << failed.ToString();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string id = CrashId(int(i));
      const std::string entry = EntryText(id, "crash-" + std::to_string(i));
      const std::string why = c.explained ? "{\"why\":" + std::to_string(i) + "}" : "";
      ASSERT_TRUE(journal->Append(id, entry, why));
      leave(id + ".json", entry, c.entryLeft);
      if (c.explained) leave(id + ".explain.json", why, c.explanationLeft);
    }
    // Torn at the tail: the host died while writing it (its entry was never named).
    const std::string torn = CrashId(99);
    ASSERT_TRUE(journal->Append(torn, EntryText(torn, "torn"), ""));
    const int raw = open((folder + "/" + journal->Name()).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    const std::string zeros(16, '\0');
    ASSERT_EQ(pwrite(raw, zeros.data(), zeros.size(), off_t(journal->Tail() - 40)), 16);
    close(raw);
  }  // closed: its owner is gone
  close(spoolFd);

  CIncidentSpool spool(folder);
  spool.CleanLeftovers(600);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string id = CrashId(int(i));
    cg::Result<SpoolEntry> entry = spool.Read(id);
    ASSERT_TRUE(entry.ok()) << c.name << ": " << entry.status().ToString();
    EXPECT_EQ(entry->logText, "crash-" + std::to_string(i)) << c.name;
    cg::Result<std::string> why = spool.ReadExplanation(id);
    if (c.explained) {
      ASSERT_TRUE(why.ok()) << c.name << ": " << why.status().ToString();
      EXPECT_EQ(*why, "{\"why\":" + std::to_string(i) + "}") << c.name;
    } else {
      EXPECT_EQ(why.status().code(), cg::StatusCode::kNotFound) << c.name;
    }
  }
  EXPECT_EQ(spool.Read(CrashId(99)).status().code(), cg::StatusCode::kNotFound)
      << "a torn record is no entry";
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    EXPECT_FALSE(IsJournalName(name)) << "journal left behind: " << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

// A journal whose owner lives is not touched; once the owner is gone it is recovered; one whose
// header is not whole (cut off while its records were retired) holds nothing and is removed.
TEST(SpoolJournal, RecoveryTakesOnlyJournalsWhoseOwnerIsGone) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int spoolFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(spoolFd, 0);
  cg::Status failed = cg::Status::Ok();
  std::unique_ptr<JournalFile> live = JournalFile::Create(spoolFd, &failed);
  std::unique_ptr<JournalFile> retiring = JournalFile::Create(spoolFd, &failed);
  ASSERT_TRUE(live != nullptr && retiring != nullptr) << failed.ToString();
  const std::string liveId = CrashId(1), retiredId = CrashId(2);
  ASSERT_TRUE(live->Append(liveId, EntryText(liveId, "live"), ""));
  ASSERT_TRUE(retiring->Append(retiredId, EntryText(retiredId, "retired"), ""));
  const int raw = open((folder + "/" + retiring->Name()).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  ASSERT_EQ(pwrite(raw, "\0\0\0\0", 4, 2), 4);  // the header's magic cut
  close(raw);
  const std::string liveName = live->Name(), retiringName = retiring->Name();
  retiring.reset();

  CIncidentSpool spool(folder);
  spool.CleanLeftovers(600);
  EXPECT_TRUE(fs::exists(folder + "/" + liveName)) << "the live writer's journal was taken";
  EXPECT_EQ(spool.Read(liveId).status().code(), cg::StatusCode::kNotFound);
  EXPECT_FALSE(fs::exists(folder + "/" + retiringName));
  EXPECT_EQ(spool.Read(retiredId).status().code(), cg::StatusCode::kNotFound);

  live.reset();
  spool.CleanLeftovers(600);
  EXPECT_FALSE(fs::exists(folder + "/" + liveName));
  cg::Result<SpoolEntry> entry = spool.Read(liveId);
  ASSERT_TRUE(entry.ok()) << entry.status().ToString();
  EXPECT_EQ(entry->logText, "live");
  close(spoolFd);
}

// Three processes recover the same journals at once: each entry is restored once, whole, and the
// journals are gone.
TEST(SpoolJournal, ConcurrentRecoveriesAgree) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int spoolFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(spoolFd, 0);
  std::vector<std::string> ids;
  for (int j = 0; j < 4; ++j) {
    cg::Status failed = cg::Status::Ok();
    std::unique_ptr<JournalFile> journal = JournalFile::Create(spoolFd, &failed);
    ASSERT_NE(journal, nullptr) << failed.ToString();
    for (int i = 0; i < 50; ++i) {
      const std::string id = CrashId(j * 100 + i);
      ASSERT_TRUE(journal->Append(id, EntryText(id, id), i % 3 == 0 ? "{\"n\":1}" : ""));
      ids.push_back(id);
    }
  }
  close(spoolFd);
  {
    Writer first({"recover", folder});
    Writer second({"recover", folder});
    CIncidentSpool(folder).CleanLeftovers(600);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  CIncidentSpool spool(folder);
  EXPECT_EQ(spool.List(), ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    cg::Result<SpoolEntry> entry = spool.Read(ids[i]);
    ASSERT_TRUE(entry.ok()) << ids[i] << ": " << entry.status().ToString();
    EXPECT_EQ(entry->logText, ids[i]);
  }
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    EXPECT_FALSE(IsJournalName(name)) << "journal left behind: " << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

// A journal that is full takes no record: the entry is written durably without it and nothing is
// lost; once the records in it are named and flushed it is retired and takes records again. A
// record over the journal's limit never goes into it.
TEST(SpoolJournal, AFullJournalHandsTheEntryOnAndIsRetired) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  CIncidentSpool spool(folder);
  ASSERT_TRUE(spool.Add("data_leakage_prevent", "{}", "courier", {}).ok());  // made
  std::shared_ptr<SpoolJournal> journal = SpoolJournal::Of(folder);
  const int spoolFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(spoolFd, 0);
  const std::string big(900 * 1024, 'x');
  // Records of 900 KiB come faster than the flusher retires them (it waits 25 ms for a batch).
  int journalled = 0;
  while (journalled < 64 && journal->Journal(spoolFd, CrashId(journalled), big, "")) ++journalled;
  ASSERT_LT(journalled, 64) << "the journal never filled";

  const std::string log(800 * 1024, 'y');
  cg::Result<std::string> whileFull = spool.Add("data_leakage_prevent", log, "courier", {}, "{}");
  ASSERT_TRUE(whileFull.ok()) << whileFull.status().ToString();
  const std::string huge(kMaxJournalRecordBytes + 1, 'z');
  cg::Result<std::string> tooLarge = spool.Add("data_leakage_prevent", huge, "courier", {});
  ASSERT_TRUE(tooLarge.ok()) << tooLarge.status().ToString();
  EXPECT_EQ(spool.Read(*whileFull)->logText, log);
  EXPECT_EQ(*spool.ReadExplanation(*whileFull), "{}");
  EXPECT_EQ(spool.Read(*tooLarge)->logText, huge);

  bool takesAgain = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int n = 1000; !takesAgain && std::chrono::steady_clock::now() < deadline; ++n) {
    takesAgain = journal->Journal(spoolFd, CrashId(n), big, "");
    if (!takesAgain) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(takesAgain) << "the full journal was never retired";
  close(spoolFd);
}

// Writers on threads of this process and in two other processes at once (one of them with a spool
// object for each entry): every entry each of them was answered for is there once, whole, and the
// other processes' journals are gone when they end.
TEST(SpoolJournal, WritersInSeveralProcessesLoseNothing) {
  cg::testing::TempDir dir;
  const std::string folder = dir.Sub("spool");
  CIncidentSpool spool(folder);
  cg::Result<std::string> firstId = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_TRUE(firstId.ok()) << firstId.status().ToString();
  std::vector<Reported> all;
  std::vector<pid_t> others;
  {
    Writer first({"write", folder, "4", "40"});
    Writer second({"write-each", folder, "4", "40"});
    others = {first.pid(), second.pid()};
    std::vector<std::vector<Reported>> mine(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < 40; ++n) {
          Reported r;
          r.tag = "self-" + std::to_string(t) + "-" + std::to_string(n);
          r.explained = n % 2 == 0;
          cg::Result<std::string> id = spool.Add("data_leakage_prevent", Log(r.tag), "courier", {},
                                                 r.explained ? Why(r.tag) : "");
          r.id = id.ok() ? *id : "refused " + id.status().ToString();
          mine[size_t(t)].push_back(r);
        }
      });
    }
    Reported r;
    while (first.Next(&r)) all.push_back(r);
    while (second.Next(&r)) all.push_back(r);
    for (auto& t : threads) t.join();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    for (const auto& each : mine) all.insert(all.end(), each.begin(), each.end());
  }
  std::set<std::string> ids;
  for (const Reported& r : all) EXPECT_TRUE(ids.insert(r.id).second) << "answered twice: " << r.id;
  for (const Reported& r : all) {
    cg::Result<SpoolEntry> entry = spool.Read(r.id);
    ASSERT_TRUE(entry.ok()) << r.id << " (" << r.tag << "): " << entry.status().ToString();
    EXPECT_EQ(entry->logText, Log(r.tag));
    if (r.explained) {
      EXPECT_EQ(*spool.ReadExplanation(r.id), Why(r.tag)) << r.id;
    }
  }
  const std::vector<std::string> listed = spool.List();
  std::set<std::string> expected = ids;
  expected.insert(*firstId);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    for (pid_t other : others) {
      EXPECT_NE(name.rfind("." + std::to_string(other) + "-", 0), 0u) << "left behind: " << name;
    }
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

}  // namespace
}  // namespace reportcourier

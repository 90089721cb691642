// The incident spool's answers: an entry written is read back whole, and every refusal carries the
// code its readers decide by (the courier skips an entry that is gone, reports a broken one) and
// the reason dlpagent prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "agent/spool/JournalFile.h"
#include "tests/testutil/TempDir.h"

namespace reportcourier {
namespace {

// Well formed as an incident id, so Read gets past its check of the form and has to answer that
// the entry is not there.
constexpr const char* kUnknownId = "20260101T000000Z-0123456789abcdef";

TEST(IncidentSpool, KeepsAnEntryAndItsExplanation) {
  cg::testing::TempDir dir;
  CIncidentSpool spool(dir.Sub("spool"));
  const std::string document = dir.Write("plan.txt", "secret plan");
  cg::Result<std::string> id =
      spool.Add("data_leakage_prevent", "{\"a\":1}", "courier", {{document, true}});
  // An assert, not an expectation, because *id is used next and a refused Add has no id to give.
  ASSERT_TRUE(id.ok()) << id.status().ToString();
  EXPECT_TRUE(IsIncidentId(*id));

  cg::Result<SpoolEntry> entry = spool.Read(*id);
  ASSERT_TRUE(entry.ok()) << entry.status().ToString();
  EXPECT_EQ(entry->id, *id);
  EXPECT_EQ(entry->logType, "data_leakage_prevent");
  EXPECT_EQ(entry->source, "courier");
  EXPECT_EQ(entry->logText, "{\"a\":1}");
  ASSERT_EQ(entry->documents.size(), 1u);
  EXPECT_EQ(entry->documents[0].path, document);
  EXPECT_EQ(entry->documents[0].size, 11u);
  // The name of the copy is relative to the spool folder, so it is read through that folder and
  // not through the document's own path.
  EXPECT_EQ(cg::testing::ReadFile(dir.Sub("spool/" + entry->documents[0].copy)), "secret plan");

  // Here the explanation is added to an entry that already exists; a later test passes it to Add
  // instead.
  ASSERT_TRUE(spool.KeepExplanation(*id, "{\"why\":true}").ok());
  cg::Result<std::string> explanation = spool.ReadExplanation(*id);
  ASSERT_TRUE(explanation.ok()) << explanation.status().ToString();
  EXPECT_EQ(*explanation, "{\"why\":true}");
}

// Writers on many threads at once share the folder's flushes: each entry they were answered for is
// there once, whole, with its own explanation, and no temporary file is left.
TEST(IncidentSpool, ConcurrentWritersEachKeepTheirEntryOnce) {
  cg::testing::TempDir dir;
  CIncidentSpool spool(dir.Sub("spool"));
  constexpr int kWriters = 12;
  constexpr int kEach = 25;
  // One list per writer, made before the threads start, so each thread appends to its own list and
  // needs no lock. Answer i stays at index i, which lets the checks rebuild the text from both
  // numbers, such as 3-7 for entry 7 of writer 3.
  std::vector<std::vector<std::string>> ids(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The number w is copied because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined before the checks.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(w) + "-" + std::to_string(i);
        cg::Result<std::string> id =
            spool.Add("data_leakage_prevent", "{\"log\":\"" + n + "\"}", "courier", {},
                      i % 2 == 0 ? "{\"why\":\"" + n + "\"}" : "");
        // A refusal is stored in place of the id. That keeps the indexes in step and lets the main
        // thread report the reason when the text fails IsIncidentId.
        ids[size_t(w)].push_back(id.ok() ? *id : "refused: " + id.status().ToString());
      }
    });
  }
  for (auto& t : writers) t.join();

  std::set<std::string> answered;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string& id = ids[size_t(w)][size_t(i)];
      ASSERT_TRUE(IsIncidentId(id)) << id;
      // The second part of the answer is false for a value already in the set, so two of the 300
      // adds that got the same id are caught here.
      EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
      const std::string n = std::to_string(w) + "-" + std::to_string(i);
      cg::Result<SpoolEntry> entry = spool.Read(id);
      ASSERT_TRUE(entry.ok()) << id << ": " << entry.status().ToString();
      EXPECT_EQ(entry->logText, "{\"log\":\"" + n + "\"}");
      cg::Result<std::string> explanation = spool.ReadExplanation(id);
      if (i % 2 == 0) {
        ASSERT_TRUE(explanation.ok()) << id << ": " << explanation.status().ToString();
        EXPECT_EQ(*explanation, "{\"why\":\"" + n + "\"}");
      } else {
        // Odd entries were added without an explanation, so one found here would belong to another
        // entry.
        EXPECT_EQ(explanation.status().code(), cg::StatusCode::kNotFound) << id;
      }
    }
  }
  const std::vector<std::string> listed = spool.List();
  // Compared as sets, because the order in which the threads add is not fixed. An entry missing
  // from List fails here, and so does one that no writer was answered for.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), answered);
  for (const auto& file : std::filesystem::directory_iterator(dir.Sub("spool"))) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

// An entry written with its explanation: both are there when Add answers, and a refused one leaves
// neither behind.
TEST(IncidentSpool, AnEntryAndItsExplanationAreWrittenTogether) {
  cg::testing::TempDir dir;
  CIncidentSpool spool(dir.Sub("spool"));
  cg::Result<std::string> id =
      spool.Add("data_leakage_prevent", "{\"a\":1}", "courier", {}, "{\"why\":true}");
  ASSERT_TRUE(id.ok()) << id.status().ToString();
  cg::Result<std::string> explanation = spool.ReadExplanation(*id);
  ASSERT_TRUE(explanation.ok()) << explanation.status().ToString();
  EXPECT_EQ(*explanation, "{\"why\":true}");
  EXPECT_EQ(spool.Read(*id)->logText, "{\"a\":1}");

  // One byte over the limit. The log itself is acceptable, so a spool that left it behind after
  // refusing the explanation would show it in List or among the files below.
  cg::Result<std::string> tooLong = spool.Add("data_leakage_prevent", "{}", "courier", {},
                                              std::string(kMaxSpoolLogBytes + 1, ' '));
  EXPECT_EQ(tooLong.status().code(), cg::StatusCode::kLimitExceeded);
  EXPECT_EQ(tooLong.status().message(), "the explanation is too large");
  EXPECT_EQ(spool.List(), std::vector<std::string>{*id});
  std::set<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator(dir.Sub("spool"))) {
    const std::string name = file.path().filename().string();
    if (!IsJournalName(name)) files.insert(name);  // the writer's journal, hidden from List
  }
  EXPECT_EQ(files, (std::set<std::string>{*id + ".json", *id + ".explain.json"}))
      << "only the first entry and its explanation";

  // Removed under the writer's feet: the folder is made again for the next entry.
  std::filesystem::remove_all(dir.Sub("spool"));
  // This is the same spool object as before, so it may not rely on anything it made or opened in
  // the deleted folder.
  cg::Result<std::string> again = spool.Add("data_leakage_prevent", "{}", "courier", {}, "{}");
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_TRUE(spool.ReadExplanation(*again).ok());
  // and the journal of the folder that went is not written to again: later entries are in the
  // new folder too.
  for (int i = 0; i < 40; ++i) {
    cg::Result<std::string> later = spool.Add("data_leakage_prevent", "{}", "courier", {}, "{}");
    ASSERT_TRUE(later.ok()) << later.status().ToString();
    ASSERT_TRUE(spool.Read(*later).ok()) << *later;
    ASSERT_TRUE(spool.ReadExplanation(*later).ok()) << *later;
    // The pauses, at i = 0, 10, 20 and 30, spread the adds over at least 120 milliseconds instead
    // of one burst.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

TEST(IncidentSpool, EachRefusalHasItsCodeAndReason) {
  cg::testing::TempDir dir;
  CIncidentSpool spool(dir.Sub("spool"));
  // This entry has no explanation yet, and the order of the cases depends on it: the row that
  // expects none has to run before the row that keeps one twice.
  cg::Result<std::string> plain = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_TRUE(plain.ok()) << plain.status().ToString();
  // An entry whose text was damaged on the disk, and one that names another id.
  cg::Result<std::string> damaged = spool.Add("data_leakage_prevent", "{}", "courier", {});
  cg::Result<std::string> renamed = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_TRUE(damaged.ok() && renamed.ok());
  // Cut-off JSON, which cannot be parsed. The next file is sound JSON, but the id in it is that of
  // the plain entry and not the one in its file name. Both have to be answered as broken.
  dir.Write("spool/" + *damaged + ".json", "{\"id\": \"trunc");
  const std::string otherText = cg::testing::ReadFile(dir.Sub("spool/" + *plain + ".json"));
  dir.Write("spool/" + *renamed + ".json", otherText);
  // One more than the limit. The answer expected for it is about the count, not about the path.
  const std::vector<DocumentToKeep> tooMany(kMaxSpoolDocuments + 1,
                                            DocumentToKeep{"/nowhere", false});

  // The calls are stored here and run in the loop below, in the order of the table and against the
  // same spool. They capture by reference, so the spool and the ids must live until that loop
  // ends.
  struct Case {
    const char* name;
    std::function<cg::Status()> call;
    cg::StatusCode code;
    const char* message;
  } cases[] = {
      {"read of a text that is no id", [&] { return spool.Read("../../etc/passwd").status(); },
       cg::StatusCode::kInvalidArgument, "not an incident id"},
      {"read of an entry that is gone", [&] { return spool.Read(kUnknownId).status(); },
       cg::StatusCode::kNotFound, "no such incident"},
      {"read of a damaged entry", [&] { return spool.Read(*damaged).status(); },
       cg::StatusCode::kCorrupt, "the entry is broken"},
      {"read of an entry naming another id", [&] { return spool.Read(*renamed).status(); },
       cg::StatusCode::kCorrupt, "the entry is broken"},
      {"explanation never kept", [&] { return spool.ReadExplanation(*plain).status(); },
       cg::StatusCode::kNotFound, "no explanation was kept with this incident"},
      {"explanation of a text that is no id", [&] { return spool.ReadExplanation("x").status(); },
       cg::StatusCode::kInvalidArgument, "not an incident id"},
      {"explanation kept for a text that is no id",
       [&] { return spool.KeepExplanation("x", "{}"); }, cg::StatusCode::kInvalidArgument,
       "not an incident id"},
      {"explanation over the limit",
       [&] { return spool.KeepExplanation(*plain, std::string(kMaxSpoolLogBytes + 1, ' ')); },
       cg::StatusCode::kLimitExceeded, "the explanation is too large"},
      {"explanation kept twice",
       [&] {
         // The first call has to succeed for the second to be a repeat; if it fails, its own
         // status is returned and the row shows that reason. A kept explanation is not replaced:
         // the second rename finds the name taken.
         if (cg::Status first = spool.KeepExplanation(*plain, "{}"); !first.ok()) return first;
         return spool.KeepExplanation(*plain, "{}");
       },
       cg::StatusCode::kIoError, "cannot rename the entry: File exists"},
      {"log over the limit",
       [&] {
         return spool.Add("t", std::string(kMaxSpoolLogBytes + 1, ' '), "courier", {}).status();
       },
       cg::StatusCode::kLimitExceeded, "the log is too large"},
      {"too many documents", [&] { return spool.Add("t", "{}", "courier", tooMany).status(); },
       cg::StatusCode::kLimitExceeded, "too many documents"},
  };
  for (const Case& c : cases) {
    const cg::Status status = c.call();
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status.ToString();
    EXPECT_EQ(status.message(), c.message) << c.name;
  }
}

TEST(IncidentSpool, AFolderThatCannotBeMadeRefusesTheEntry) {
  cg::testing::TempDir dir;
  // A regular file in the middle of the path makes creating the folder fail for root too, whom
  // missing permissions would not stop.
  dir.Write("blocked", "a file where the spool folder should be");
  // The constructor reports nothing about the folder. The refusal comes with Add, and List answers
  // with an empty list.
  CIncidentSpool spool(dir.Sub("blocked/spool"));
  cg::Result<std::string> id = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.status().code(), cg::StatusCode::kIoError);
  EXPECT_EQ(id.status().message(), "cannot create the spool folder: Not a directory");
  EXPECT_TRUE(spool.List().empty());
}

}  // namespace
}  // namespace reportcourier

// One engine scanned from many threads at once gives every thread the results one thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;

// The strict target needs both a channel and a condition, the loose one only a condition, so the
// same text can give different hits depending on the channel it is scanned under.
const std::string kPolicy = Policy(
    R"({"name": "kw", "type": "keyword", "keywords": ["confidential", "机密", "internal only"], "whole_word": true},
       {"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"], "min_count": 2},
       {"name": "card", "type": "data_identifier", "identifiers": ["credit_card", "iban"]},
       {"name": "id", "type": "data_identifier", "identifiers": ["cn_resident_id", "email"]})",
    R"({"name": "strict", "severity": 4, "channels": ["PRINT", "CDROM"], "condition": "card | id & kw"},
       {"name": "loose", "severity": 1, "condition": "kw | rx"})");

// Builds a text from the divisibility of i, so the rules hit in changing combinations; the
// repeated filler shifts the match offsets as well. For i = 15 it gives one filler sentence, the
// card number and "PRJ-1234 PRJ-1015", two matches that satisfy the regex rule's min_count of 2.
std::string MakeText(int i) {
  std::string text = "Report " + std::to_string(i) + ": ";
  for (int k = 0; k < i % 7; ++k) text += "filler words and more filler. ";
  if (i % 2 == 0) text += "confidential ";
  if (i % 3 == 0) text += "card 4111 1111 1111 1111 ";
  if (i % 5 == 0) text += "PRJ-1234 PRJ-" + std::to_string(1000 + i) + " ";
  if (i % 4 == 1) text += "机密 mail bob@example.org 11010519491231002X ";
  if (i % 6 == 5) text += "IBAN DE89370400440532013000 ";
  return text;
}

struct Scenario {
  std::string text;
  std::string channel;
  bool asFile;
};

// Each call builds its own objects and output, so threads calling it share nothing but the engine
// and the read-only scenario. The output refers to the scanned objects, which is why they are
// declared first and outlive it.
std::string ScanScenario(CVnDLP& engine, const Scenario& scenario) {
  CVnChannelProperty channel;
  channel.SetChannelName(scenario.channel);
  CVnProperty text(2);
  text.SetData(scenario.text.data(), static_cast<uint32_t>(scenario.text.size()));
  text.SetEncoding("utf-8");
  CVnRootFile file;
  file.SetData(scenario.text.data(), static_cast<uint32_t>(scenario.text.size()));
  CVnOutput output(engine.GetPolicyBuilder());
  const int rc = ScanObjects(
      engine, {&channel, scenario.asFile ? static_cast<CVnBase*>(&file) : &text}, output);
  return rc == 0 ? HitSummary(output) : "scan failed";
}

TEST(ConcurrentScanTest, ManyThreadsSeeWhatOneThreadSees) {
  CVnDLP engine(kPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  std::vector<Scenario> scenarios;
  const char* channels[] = {"PRINT", "IM", "CDROM"};
  // With i = 0 to 59, the channel follows i % 3 and each fourth text goes in as a root file
  // instead of a text property. Scenario 3, for example, is a file under PRINT.
  for (int i = 0; i < 60; ++i) scenarios.push_back({MakeText(i), channels[i % 3], i % 4 == 3});
  std::vector<std::string> expected;
  size_t hits = 0;
  for (const Scenario& scenario : scenarios) {
    expected.push_back(ScanScenario(engine, scenario));
    if (expected.back() != "none") ++hits;
  }
  ASSERT_GT(hits, 10u);  // the scenarios exercise real matches

  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0};
  // Sized before the threads start, one slot per thread, so no slot moves while they run.
  std::vector<std::string> firstMismatch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t k = 0; k < scenarios.size(); ++k) {
          // Each thread starts 7 scenarios after the previous one (thread 3 at scenario 21), so
          // different texts tend to be scanned at the same moment.
          const size_t i = (k + static_cast<size_t>(t) * 7) % scenarios.size();
          const std::string got = ScanScenario(engine, scenarios[i]);
          if (got != expected[i]) {
            // fetch_add returns the count before the addition, so only the first mismatch of all
            // threads is written down, and into that thread's own slot; no lock is needed.
            if (mismatches.fetch_add(1) == 0)
              firstMismatch[t] = "scenario " + std::to_string(i) + ": " + got;
          }
        }
      }
    });
  }
  // The join has to come before firstMismatch is read, because its strings are written without a
  // lock.
  for (std::thread& thread : threads) thread.join();
  std::string detail;
  for (const std::string& line : firstMismatch) detail += line;
  EXPECT_EQ(mismatches.load(), 0) << detail;
}

}  // namespace
}  // namespace enginetest

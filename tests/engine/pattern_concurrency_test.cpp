// One compiled pattern set scanned from many threads at once gives every thread the result of a
// single-threaded scan; several sets used side by side on the same threads keep their own scratch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Identifier;
using testing::Keyword;
using testing::Regex;
using testing::Render;

// Ids encode the pattern's origin, so a rendered result can be read back: 0 to 199 are the
// keywords, 300 to 302 the fixed patterns, 400 upwards one per built-in identifier. The salt goes
// only into the keyword texts, so sets built with different salts reuse the same ids for different
// words.
std::vector<PatternSpec> PolicyPatterns(uint32_t salt) {
  std::vector<PatternSpec> specs;
  for (uint32_t i = 0; i < 200; ++i) {
    // Even numbers match whole words only, odd ones also inside longer words. In "kw1_210", kw1_21
    // (odd) is found, but kw1_2 (even) is not, because a digit follows it.
    specs.push_back(
        Keyword("kw" + std::to_string(salt) + "_" + std::to_string(i), i, false, i % 2 == 0));
  }
  specs.push_back(Keyword("机密", 300));
  specs.push_back(Regex(R"(project\s+\w+)", 301));
  specs.push_back(Regex(R"(BEGIN.*END)", 302));
  uint32_t id = 400;
  for (const std::string& name : PatternSet::DataIdentifierNames()) {
    specs.push_back(Identifier(name, id++));
  }
  return specs;
}

// The moduli make hits of different kinds fall in different blocks; block 0 gets all of them. The
// BEGIN lines add a match that spans 5010 bytes.
std::string Corpus(uint32_t salt) {
  std::string text;
  for (int block = 0; block < 300; ++block) {
    text += "Plain text line " + std::to_string(block) + " with nothing special 普通文本。\n";
    if (block % 7 == 0) text += "kw" + std::to_string(salt) + "_" + std::to_string(block) + " ";
    if (block % 11 == 0) text += "机密 project Falcon 4111111111111111 13812345678\n";
    if (block % 13 == 0) text += "BEGIN " + std::string(5000, 'q') + " END\n";
    if (block % 17 == 0) text += "mail x.y@example.org GB82WEST12345698765432\n";
  }
  return text;
}

// A failed scan becomes a string too, so callers detect it by the same comparison that catches
// wrong matches. Results and error text are local to the call; concurrent callers share just the
// set and the text.
std::string ScanOnce(const PatternSet& set, const std::string& text) {
  std::vector<PatternMatch> out;
  std::string error;
  if (!set.Scan(text, &out, &error)) return "error: " + error;
  return Render(out);
}

TEST(PatternConcurrency, ManyThreadsGetTheSingleThreadResult) {
  std::string error;
  auto compiled = PatternSet::Compile(PolicyPatterns(1));
  ASSERT_TRUE(compiled.ok()) << compiled.status().message();
  auto set = *compiled;
  const std::string text = Corpus(1);
  const std::string expected = ScanOnce(*set, text);
  // Without these checks, a baseline that was empty or an error string could equal every thread's
  // result and the test would pass without proving anything.
  ASSERT_NE(expected.find("300@"), std::string::npos);  // the corpus does hit
  ASSERT_NE(expected.find("302@"), std::string::npos);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        if (ScanOnce(*set, text) != expected) ++mismatches;
      }
    });
  }
  // The threads hold references to locals of this test, so they must be joined before the counter
  // is read and before those locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(PatternConcurrency, SeveralSetsSideBySide) {
  auto firstSet = PatternSet::Compile(PolicyPatterns(1));
  auto secondSet = PatternSet::Compile(PolicyPatterns(2));
  ASSERT_TRUE(firstSet.ok()) << firstSet.status().message();
  ASSERT_TRUE(secondSet.ok()) << secondSet.status().message();
  auto first = *firstSet;
  auto second = *secondSet;
  const std::string text = Corpus(1) + Corpus(2);
  const std::string expectFirst = ScanOnce(*first, text);
  const std::string expectSecond = ScanOnce(*second, text);
  // The two results have to differ, or a thread that got the other set's matches would go
  // unnoticed.
  ASSERT_NE(expectFirst, expectSecond);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // running.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Neighbouring threads start on opposite sets and each thread switches every round, so
        // both sets are in use at once and also in turn on one thread.
        bool useFirst = (t + round) % 2 == 0;
        const std::string got = ScanOnce(useFirst ? *first : *second, text);
        if (got != (useFirst ? expectFirst : expectSecond)) ++mismatches;
        // A set built and dropped mid-way must not disturb the others.
        if (round == 3) {
          auto transient = PatternSet::Compile(PolicyPatterns(3));
          // Id 1 is odd and so not whole-word; its five bytes at offset 0 are the one expected
          // hit. The set is dropped at the end of this block, while other threads may be scanning
          // and before this thread's rounds 4 and 5.
          if (!transient.ok() || ScanOnce(**transient, "kw3_1") != "1@0+5") ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vndlp::match

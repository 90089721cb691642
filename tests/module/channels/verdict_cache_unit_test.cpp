// The verdict cache's table on its own: keys that keep their fields apart, the bounds in entries
// and memory with the least recently used entry going first, and an engine other than the one
// the entries were decided with (a new policy, or a freed one) never answering from them.
#include "channels/VerdictCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cg {
namespace {

// The cache only compares engines by identity and never calls them: a stand-in object owned by
// a shared reference is enough to stand for one loaded policy.
std::shared_ptr<CPolicyEngine> StandInEngine() {
  auto owner = std::make_shared<std::string>("policy");
  return std::shared_ptr<CPolicyEngine>(owner, reinterpret_cast<CPolicyEngine*>(owner.get()));
}

VerdictKey Key(const std::vector<std::string>& fields) {
  VerdictKeyBuilder builder;
  for (const auto& f : fields) builder.Field(f);
  VerdictKey key{};
  EXPECT_TRUE(builder.Finish(&key));
  return key;
}

TEST(VerdictKeyTest, FieldsStayApart) {
  struct Case {
    const char* name;
    std::vector<std::string> a, b;
  } cases[] = {
      {"a boundary moved", {"PRINT", "ab", "c"}, {"PRINT", "a", "bc"}},
      {"an empty field added", {"PRINT", "x"}, {"PRINT", "x", ""}},
      {"another channel", {"PRINT", "memo"}, {"FILE_ACCESS", "memo"}},
      {"one byte", {"IM", "hello"}, {"IM", "hellp"}},
  };
  for (const auto& c : cases) EXPECT_NE(Key(c.a), Key(c.b)) << c.name;
  EXPECT_EQ(Key({"IM", "hello"}), Key({"IM", "hello"}));
}

TEST(VerdictCacheUnitTest, TheLeastRecentlyUsedEntryGoesPastTheBound) {
  struct Case {
    const char* name;
    uint64_t entries, bytes;  // the bounds
  } cases[] = {
      {"bound in entries", 2, 1 << 20},
      {"bound in memory", 1000, 2 * VerdictCache::kEntryBytes + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerdictCache cache;
    cache.SetLimits(c.entries, c.bytes);
    const auto engine = StandInEngine();
    const VerdictKey one = Key({"1"}), two = Key({"2"}), three = Key({"3"});
    EXPECT_FALSE(cache.IsKnownClean(engine, one));
    cache.RememberClean(engine, one);
    cache.RememberClean(engine, two);
    EXPECT_TRUE(cache.IsKnownClean(engine, one));  // one is now the most recently used
    cache.RememberClean(engine, three);
    EXPECT_TRUE(cache.IsKnownClean(engine, one));
    EXPECT_FALSE(cache.IsKnownClean(engine, two));
    EXPECT_TRUE(cache.IsKnownClean(engine, three));
    const VerdictCacheStats stats = cache.Stats();
    EXPECT_EQ(stats.entries, 2u);
    EXPECT_EQ(stats.evicted, 1u);
    EXPECT_LE(stats.bytes, c.bytes);
  }
}

TEST(VerdictCacheUnitTest, OnlyTheEngineAnEntryWasDecidedWithFindsIt) {
  VerdictCache cache;
  cache.SetLimits(100, 1 << 20);
  const VerdictKey key = Key({"PRINT", "memo"});
  auto first = StandInEngine();
  cache.RememberClean(first, key);
  ASSERT_TRUE(cache.IsKnownClean(first, key));

  // A new policy: the entry is dropped, and stays dropped when the old engine asks again.
  const auto second = StandInEngine();
  EXPECT_FALSE(cache.IsKnownClean(second, key));
  EXPECT_FALSE(cache.IsKnownClean(first, key));
  EXPECT_EQ(cache.Stats().policyDrops, 1u);

  // A freed engine's entries never answer for the next one, whatever its address.
  cache.RememberClean(first, key);
  first.reset();
  const auto third = StandInEngine();
  EXPECT_FALSE(cache.IsKnownClean(third, key));

  // A load drops everything at once; so does a clear.
  cache.RememberClean(third, key);
  cache.PolicyLoaded();
  EXPECT_EQ(cache.Stats().entries, 0u);
  EXPECT_FALSE(cache.IsKnownClean(third, key));
  cache.RememberClean(third, key);
  EXPECT_FALSE(cache.IsKnownClean(nullptr, key));
}

TEST(VerdictCacheUnitTest, AnEntryKeptUnderTwoKeysAnswersForEither) {
  VerdictCache cache;
  cache.SetLimits(100, 1 << 20);
  const auto engine = StandInEngine();
  const VerdictKey print = Key({"PRINT", "memo"}), copy = Key({"FILE_ACCESS", "memo"}),
                   anyChannel = Key({"any channel alike", "memo"}), other = Key({"memo 2"});
  cache.RememberClean(engine, print, &anyChannel);
  struct Case {
    const char* name;
    VerdictKey key;
    const VerdictKey* alsoKey;
    bool clean;
  } cases[] = {
      {"the first key alone", print, nullptr, true},
      {"another channel, treated alike", copy, &anyChannel, true},
      {"another channel, treated apart", copy, &other, false},
      {"another channel, no second key", copy, nullptr, false},
      {"the second key alone", anyChannel, nullptr, true},
  };
  uint64_t hits = 0, misses = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(cache.IsKnownClean(engine, c.key, c.alsoKey), c.clean) << c.name;
    (c.clean ? hits : misses) += 1;
  }
  const VerdictCacheStats stats = cache.Stats();
  EXPECT_EQ(stats.entries, 2u);
  EXPECT_EQ(stats.stored, 2u);
  EXPECT_EQ(stats.hits, hits);  // one answer each, whichever key found it
  EXPECT_EQ(stats.misses, misses);
  // Another policy answers for neither.
  EXPECT_FALSE(cache.IsKnownClean(StandInEngine(), copy, &anyChannel));
}

TEST(VerdictCacheUnitTest, NoEntriesTurnsItOff) {
  VerdictCache cache;
  cache.SetLimits(0, 1 << 20);
  const auto engine = StandInEngine();
  const VerdictKey key = Key({"IM", "hello"});
  cache.RememberClean(engine, key);
  EXPECT_FALSE(cache.IsKnownClean(engine, key));
  const VerdictCacheStats stats = cache.Stats();
  EXPECT_FALSE(stats.enabled);
  EXPECT_EQ(stats.entries, 0u);
  EXPECT_EQ(EncodeVerdictCacheStats(stats).rfind("{\"enabled\":false,\"entries\":0,", 0), 0u);
}

}  // namespace
}  // namespace cg

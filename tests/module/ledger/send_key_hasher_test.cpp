// The three file keys: slice boundaries, pieces of any size, memory and disk alike.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ledger/SendKeyHasher.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

// The same size and seed give the same bytes on each run, so a failure can be repeated.
std::string Bytes(size_t size, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  return bytes;
}

// Comparing the three keys as one value lets a single EXPECT_EQ cover them.
struct Keys {
  std::string k1, k63, kr;
  bool operator==(const Keys&) const = default;
};
// Lets a failed comparison print the keys as text.
std::ostream& operator<<(std::ostream& out, const Keys& k) {
  return out << "{" << k.k1 << ", " << k.k63 << ", " << k.kr << "}";
}

// The keys by their definition: MD5 of each slice, or empty for an empty slice.
Keys Expected(const std::string& bytes) {
  // For 1025 bytes the second slice is min(1025, 65536) - 1024 = 1 byte long. The third starts at
  // 65536, past the end, and returns early; without that test the subtraction would wrap around to
  // a huge length.
  auto slice = [&](size_t from, size_t to) {
    if (bytes.size() <= from) return std::string();
    return Md5OfBuffer(bytes.data() + from, std::min(bytes.size(), to) - from);
  };
  return {slice(0, 1024), slice(1024, 65536), slice(65536, bytes.size())};
}

// Piece must be above 0, or the loop never advances. The last piece is cut to what is left: 140000
// bytes in pieces of 65535 arrive as 65535, 65535 and 8930. The keys are read only after Finish.
Keys Fed(const std::string& bytes, size_t piece) {
  SendKeyHasher hasher;
  for (size_t done = 0; done < bytes.size(); done += piece) {
    hasher.Update(bytes.data() + done, std::min(piece, bytes.size() - done));
  }
  hasher.Finish();
  return {hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()};
}

// Sizes on both sides of each boundary: 1024 bytes still have no 63k key and 65536 still no remain
// key, while one byte more creates it.
TEST(SendKeyHasher, SlicesEndAt1024And65536) {
  struct Case {
    size_t size;
    bool has63k;
    bool hasRemain;
  } cases[] = {{1, false, false},   {1023, false, false}, {1024, false, false},
               {1025, true, false}, {65536, true, false}, {65537, true, true},
               {200000, true, true}};
  for (const auto& c : cases) {
    const std::string bytes = Bytes(c.size);
    const Keys keys = Fed(bytes, bytes.size());
    EXPECT_EQ(keys, Expected(bytes)) << c.size;
    EXPECT_EQ(keys.k1.size(), 32u) << c.size;
    EXPECT_EQ(!keys.k63.empty(), c.has63k) << c.size;
    EXPECT_EQ(!keys.kr.empty(), c.hasRemain) << c.size;
  }
  // The 63k key of 1025 bytes covers the one byte at offset 1024; the remain key of 65537 bytes
  // the one byte at 65536.
  const std::string b1025 = Bytes(1025);
  EXPECT_EQ(Fed(b1025, 1024).k63, Md5OfBuffer(b1025.data() + 1024, 1));
  const std::string b65537 = Bytes(65537);
  EXPECT_EQ(Fed(b65537, 1024).kr, Md5OfBuffer(b65537.data() + 65536, 1));
}

TEST(SendKeyHasher, PieceSizesDoNotChangeTheKeys) {
  const std::string bytes = Bytes(140000, 11);
  const Keys whole = Expected(bytes);
  // The sizes put the boundaries in different places within a piece. With 1025 the first piece
  // crosses offset 1024, with 65537 it crosses both offsets, and with 65535 the second piece
  // crosses 65536 after a single byte.
  for (size_t piece : {size_t(1), size_t(7), size_t(1000), size_t(1024), size_t(1025),
                       size_t(65535), size_t(65537), bytes.size()}) {
    EXPECT_EQ(Fed(bytes, piece), whole) << "pieces of " << piece;
  }
}

// Finish closes the hasher for good. With 3000 bytes fed, the four later bytes would still fall
// into the 63k slice and change its key if they were taken.
TEST(SendKeyHasher, FinishingTwiceAndFeedingAfterwardsChangeNothing) {
  const std::string bytes = Bytes(3000);
  SendKeyHasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  hasher.Finish();
  const Keys first{hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()};
  hasher.Update("more", 4);
  hasher.Finish();
  EXPECT_EQ((Keys{hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()}), first);
  EXPECT_EQ(first, Expected(bytes));
}

TEST(SendKeyHasher, NothingFedLeavesEveryKeyEmpty) {
  SendKeyHasher hasher;
  // A null pointer is ignored even with a length of 10. Finish then leaves the keys empty rather
  // than giving the MD5 of no bytes.
  hasher.Update(nullptr, 10);
  hasher.Finish();
  EXPECT_TRUE(hasher.AllKeysEmpty());
}

TEST(SendKeyHasher, FilesHashLikeTheSameBytesInMemory) {
  cg::testing::TempDir dir;
  for (size_t size : {size_t(1), size_t(1024), size_t(1025), size_t(65537), size_t(300001)}) {
    // The size doubles as the seed, so the files differ in content and not only in length.
    const std::string bytes = Bytes(size, uint32_t(size));
    const std::string path = dir.Write("f" + std::to_string(size), bytes);
    SendKeyHasher hasher;
    ASSERT_TRUE(HashFileKeys(path, &hasher)) << size;
    EXPECT_EQ((Keys{hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()}), Fed(bytes, 1024))
        << size;
  }
}

// An empty file is refused although it exists, just like a missing one or a folder, and the hasher
// holds no key afterwards.
TEST(SendKeyHasher, FilesThatCannotBeReleasedAreRefused) {
  cg::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"empty file", dir.Write("empty", "")},
      {"missing file", dir.Sub("missing")},
      {"folder", dir.path()},
  };
  for (const auto& c : cases) {
    SendKeyHasher hasher;
    EXPECT_FALSE(HashFileKeys(c.path, &hasher)) << c.name;
    EXPECT_TRUE(hasher.AllKeysEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace cg

// The content digest of the verdict cache: the same for content digested whole on several threads
// and fed a piece at a time, and different for every change a local user could make to a file
// (one byte anywhere, a byte added or cut, two chunks swapped).
#include "base/digest/ContentDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace cg {
namespace {

constexpr size_t kChunk = ContentDigester::kChunkBytes;

std::string Bytes(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  uint32_t state = seed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 16);
  }
  return out;
}

ContentDigest Whole(const std::string& bytes) {
  ContentDigest digest{};
  EXPECT_TRUE(DigestContent(bytes.data(), bytes.size(), &digest));
  return digest;
}

ContentDigest InPieces(const std::string& bytes, size_t piece) {
  ContentDigester digester;
  for (size_t done = 0; done < bytes.size(); done += piece) {
    digester.Add(bytes.data() + done, std::min(piece, bytes.size() - done));
  }
  ContentDigest digest{};
  EXPECT_TRUE(digester.Finish(&digest));
  return digest;
}

TEST(ContentDigestTest, WholeAndInPiecesAgree) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"a message", 512},
      {"one byte short of a chunk", kChunk - 1},
      {"one chunk", kChunk},
      {"one byte past a chunk", kChunk + 1},
      {"enough chunks for several threads", 5 * kChunk + 3},
      {"more chunks than threads", 19 * kChunk + kChunk / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.size, uint32_t(c.size) + 1);
    const ContentDigest whole = Whole(bytes);
    EXPECT_EQ(whole, Whole(bytes));  // the threads' share does not change it
    EXPECT_EQ(whole, InPieces(bytes, 7919));
    EXPECT_EQ(whole, InPieces(bytes, 256 * 1024));
    if (!bytes.empty()) EXPECT_EQ(whole, InPieces(bytes, bytes.size()));
  }
}

TEST(ContentDigestTest, EveryChangeGivesAnotherDigest) {
  const std::string original = Bytes(6 * kChunk + 100, 42);
  const ContentDigest digest = Whole(original);
  auto flipped = [&](size_t at) {
    std::string changed = original;
    changed[at] = char(changed[at] ^ 0x01);
    return changed;
  };
  std::string swapped =
      original.substr(kChunk, kChunk) + original.substr(0, kChunk) + original.substr(2 * kChunk);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"first byte", flipped(0)},
      {"last byte of the first chunk", flipped(kChunk - 1)},
      {"first byte of the second chunk", flipped(kChunk)},
      {"a byte in a chunk another thread digests", flipped(4 * kChunk + 17)},
      {"last byte", flipped(original.size() - 1)},
      {"a zero byte added", original + std::string(1, '\0')},
      {"the last byte cut", original.substr(0, original.size() - 1)},
      {"cut at a chunk boundary", original.substr(0, 6 * kChunk)},
      {"two chunks swapped", swapped},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Whole(c.bytes), digest) << c.name;
    EXPECT_NE(InPieces(c.bytes, 65536), digest) << c.name;
  }
  // Empty content and one zero byte are apart too.
  EXPECT_NE(Whole(""), Whole(std::string(1, '\0')));
}

}  // namespace
}  // namespace cg

/*
 * These tests check MD5 digests of memory buffers and of files, including input that is empty,
 * missing or longer than one read block.
 */
#include <gtest/gtest.h>

#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

TEST(Md5, BuffersAndFiles) {
  EXPECT_EQ(Md5OfBuffer("", 0), kEmptyDigest);
  EXPECT_EQ(Md5OfBuffer(nullptr, 0), kEmptyDigest);
  EXPECT_EQ(Md5OfBuffer("abc", 3), "900150983cd24fb0d6963f7d28e17f72");

  cg::testing::TempDir dir;
  std::string digest;
  Md5OfFile(dir.Write("empty", ""), &digest);
  EXPECT_EQ(digest, kEmptyDigest);
  Md5OfFile(dir.Sub("missing"), &digest);
  // A missing file gives the same digest as an empty one, so the digest alone cannot tell a caller
  // that the file was absent.
  EXPECT_EQ(digest, kEmptyDigest);
  // Longer than one 1024-byte block, with NULs.
  std::string content(5000, '\0');
  // The bytes step by 7 modulo 256 and so pass through all 256 values, with a NUL at every 256th
  // position. 5000 bytes make four full blocks and a rest of 904.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  Md5OfFile(dir.Write("big", content), &digest);
  EXPECT_EQ(digest, Md5OfBuffer(content.data(), content.size()));
}

}  // namespace
}  // namespace cg

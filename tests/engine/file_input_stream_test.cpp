// The engine's file input stream: reads, seeks, size, reset, a file that does not open.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::contentextractor::CVnFileInputStream;

TEST(FileInputStreamTest, ReadsSeeksAndResets) {
  TempDir dir;
  CVnFileInputStream stream(dir.Write("a.zip", "0123456789"), u"zip");
  ASSERT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.GetExt(), u"zip");
  uint64_t size = 0;
  ASSERT_EQ(stream.GetSize(&size), 0);
  EXPECT_EQ(size, 10u);
  char buffer[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(stream.Read(buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "0123");
  uint64_t position = 0;
  ASSERT_EQ(stream.Seek(-3, 2, &position), 0);
  EXPECT_EQ(position, 7u);
  ASSERT_EQ(stream.Read(buffer, 8, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "789");  // a short read at the end is no error
  ASSERT_EQ(stream.Reset(), 0);
  ASSERT_EQ(stream.Read(buffer, 2, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "01");
  EXPECT_NE(stream.Seek(0, 7, &position), 0);  // no such origin
}

TEST(FileInputStreamTest, MissingFileAnswersFailureEverywhere) {
  CVnFileInputStream stream("/nonexistent/a.zip", u"zip");
  EXPECT_FALSE(stream.IsOpen());
  char buffer[4];
  uint32_t got = 9;
  uint64_t value = 0;
  EXPECT_EQ(stream.Read(buffer, 4, &got), -1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(stream.Seek(0, 0, &value), -1);
  EXPECT_EQ(stream.GetSize(&value), -1);
  EXPECT_EQ(stream.Reset(), -1);
}

}  // namespace
}  // namespace enginetest

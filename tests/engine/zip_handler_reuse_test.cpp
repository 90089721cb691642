// Zip handlers of the codec library are kept once closed and serve the next zip opened: every
// archive must read as if its handler were new, after a larger archive, after one that failed to
// open or to extract, and while other threads open their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/SevenZipCodec.h"
#include "tests/engine/DocumentCorpus.h"
#include "tests/testutil/TempDir.h"

namespace {

using cg::testing::ReadFile;

using vndlp::engine::ExtractStatus;
using vndlp::engine::OpenStatus;
using vndlp::engine::SevenZipArchive;
using vndlp::engine::SevenZipLibrary;

struct Zip {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> members;  // name, content
};

Zip MakeZip(const doccorpus::Writer& writer, const std::string& name,
            std::vector<std::pair<std::string, std::string>> members) {
  return {ReadFile(writer.Package(name, members)), std::move(members)};
}

// The members as the library reads them: names and contents, in the zip's order.
std::vector<std::pair<std::string, std::string>> Read(const std::string& bytes, OpenStatus* open) {
  std::vector<std::pair<std::string, std::string>> read;
  const SevenZipLibrary& library = SevenZipLibrary::Instance();
  std::unique_ptr<SevenZipArchive> archive;
  *open = library.Open(bytes, *library.FindFormat("zip"), std::string(), &archive);
  if (*open != OpenStatus::kOk) return read;
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    std::string content;
    if (archive->Extract(i, 1 << 20, &content) != ExtractStatus::kOk) content = "<failed>";
    read.emplace_back(archive->Member(i).path, std::move(content));
  }
  return read;
}

void ExpectReadAsMade(const Zip& zip) {
  OpenStatus open = OpenStatus::kFailed;
  auto read = Read(zip.bytes, &open);
  ASSERT_EQ(open, OpenStatus::kOk);
  auto made = zip.members;
  std::sort(made.begin(), made.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, made);
}

class ZipHandlerReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SevenZipLibrary::Instance().Loaded()) GTEST_SKIP() << "no 7z.so";
    large = MakeZip(writer, "large.zip",
                    {{"a.txt", "first member\n"},
                     {"b.txt", std::string(100000, 'b')},
                     {"c/d.txt", "third member\n"},
                     {"e.txt", "fourth member\n"}});
    small = MakeZip(writer, "small.zip", {{"only.txt", "the one member\n"}});
    // A member whose data is damaged: the entry reads, its contents fail their check.
    damaged = small.bytes;
    const size_t data = damaged.find("the one member");
    if (data != std::string::npos) damaged[data] = 'T';
  }

  doccorpus::Writer writer;
  Zip large, small;
  std::string damaged;
};

TEST_F(ZipHandlerReuseTest, EachArchiveReadsAsIfItsHandlerWereNew) {
  // In turns, so that each open finds the handler the one before it closed.
  OpenStatus open = OpenStatus::kFailed;
  for (int round = 0; round < 3; ++round) {
    ExpectReadAsMade(large);
    ExpectReadAsMade(small);
    EXPECT_TRUE(Read("PK\x03\x04 not a zip at all, but long enough to be tried", &open).empty());
    EXPECT_NE(open, OpenStatus::kOk);
    ExpectReadAsMade(small);
    const auto read = Read(damaged, &open);
    ASSERT_EQ(open, OpenStatus::kOk);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].second, "<failed>") << "a damaged member must fail its check";
    ExpectReadAsMade(large);
  }
}

TEST_F(ZipHandlerReuseTest, ThreadsOpeningAtOnceEachReadTheirOwn) {
  std::vector<std::thread> threads;
  std::vector<int> faults(8, 0);
  for (size_t t = 0; t < faults.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const Zip& zip = (t + static_cast<size_t>(i)) % 2 == 0 ? large : small;
        OpenStatus open = OpenStatus::kFailed;
        auto read = Read(zip.bytes, &open);
        auto made = zip.members;
        std::sort(read.begin(), read.end());
        std::sort(made.begin(), made.end());
        if (open != OpenStatus::kOk || read != made) ++faults[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < faults.size(); ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

}  // namespace

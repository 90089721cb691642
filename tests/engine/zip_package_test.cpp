// The parts of a zip document are read whichever method packed them: libzip unpacks what it
// knows, and a part it cannot unpack (Deflate64, LZMA) is read through the 7-Zip codec library.
// A part whose data is damaged is skipped with a note, never read as something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/extract/Extractor.h"
#include "engine/extract/ZipPackage.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/testutil/TempDir.h"

namespace {

using vndlp::engine::EngineLimits;
using vndlp::engine::ExtractSink;
using vndlp::engine::ZipPackage;

class NoteSink : public ExtractSink {
 public:
  std::string notes;
  void AddTextView(std::string_view) override {}
  void AddOwnedText(std::string) override {}
  void AddFile(std::string, std::string) override {}
  uint64_t RemainingBytes() const override { return UINT64_MAX; }
  void Note(const std::string& line) override { notes += line + "\n"; }
  void SetContentType(std::string) override {}
  bool TimeUp() const override { return false; }
};

const std::string kBody = [] {
  std::string body = "<?xml version=\"1.0\"?><doc>";
  for (int i = 0; i < 2000; ++i) body += "<p>falcon budget line " + std::to_string(i) + "</p>";
  return body + "</doc>";
}();

// Zips word/document.xml (kBody) and [Content_Types].xml with 7z's `method`.
std::string Package(const cg::testing::TempDir& dir, const std::string& method) {
  dir.Write("parts/[Content_Types].xml", "<Types/>");
  dir.Write("parts/word/document.xml", kBody);
  const std::string path = dir.Sub(method + ".docx");
  const std::vector<std::string> zip = {"sh",
                                        "-c",
                                        "cd \"$0\" && exec 7z a -bd -y -tzip \"$@\"",
                                        dir.Sub("parts"),
                                        path,
                                        "-mm=" + method,
                                        "[Content_Types].xml",
                                        "word/document.xml"};
  return cg::testing::RunProgram(zip) == 0 ? cg::testing::ReadFile(path) : std::string();
}

class ZipPackageMethodTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ZipPackageMethodTest, APartIsReadWhicheverMethodPackedIt) {
  cg::testing::TempDir dir;
  const std::string bytes = Package(dir, GetParam());
  ASSERT_FALSE(bytes.empty()) << "7z could not write the package";
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(bytes);
  ASSERT_NE(package, nullptr);
  EXPECT_TRUE(package->Has("[Content_Types].xml"));
  EXPECT_EQ(package->DeclaredSize("word/document.xml"), kBody.size());
  EngineLimits limits;
  NoteSink sink;
  std::string part;
  ASSERT_TRUE(package->Read("word/document.xml", limits, sink, "document", &part)) << sink.notes;
  EXPECT_EQ(part, kBody);
  EXPECT_EQ(sink.notes, "");
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipPackageMethodTest,
                         ::testing::Values("Copy", "Deflate", "Deflate64", "BZip2", "LZMA"));

TEST(ZipPackageTest, ADamagedPartIsSkippedWithANote) {
  cg::testing::TempDir dir;
  std::string bytes = Package(dir, "Deflate");
  ASSERT_FALSE(bytes.empty());
  // Damage the packed body: the bytes in the middle of the file belong to document.xml's data.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(bytes);
  ASSERT_NE(package, nullptr);
  EngineLimits limits;
  NoteSink sink;
  std::string part = "left over";
  EXPECT_FALSE(package->Read("word/document.xml", limits, sink, "document", &part));
  EXPECT_EQ(part, "");
  EXPECT_NE(sink.notes.find("document: part \"word/document.xml\" cannot be unpacked; skipped"),
            std::string::npos)
      << sink.notes;
}

TEST(ZipPackageTest, APartLongerThanItsCapIsNotRead) {
  cg::testing::TempDir dir;
  const std::string bytes = Package(dir, "Deflate");
  ASSERT_FALSE(bytes.empty());
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(bytes);
  ASSERT_NE(package, nullptr);
  EngineLimits limits;
  limits.maxFileBytes = kBody.size() - 1;
  NoteSink sink;
  std::string part;
  EXPECT_FALSE(package->Read("word/document.xml", limits, sink, "document", &part));
  EXPECT_EQ(part, "");
  EXPECT_NE(sink.notes.find("unpacks past the file limit (" + std::to_string(kBody.size() - 1) +
                            " bytes); not read"),
            std::string::npos)
      << sink.notes;
  limits.maxFileBytes = kBody.size();  // exactly its size is within the cap
  EXPECT_TRUE(package->Read("word/document.xml", limits, sink, "document", &part));
  EXPECT_EQ(part, kBody);
}

}  // namespace

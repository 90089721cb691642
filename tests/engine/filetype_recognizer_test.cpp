// The file-type recognizer on real files with the tree's configuration (conf/filetype of the
// build tree, found relative to libvndlp.so): archives by content whatever their names, the zip
// documents apart from zip archives, the format index into the codec library's extension list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Common/VnFileTypeRecognizer.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

using vndlp::contentextractor::_VnMIMEInfoItem;
using vndlp::contentextractor::CVnFileTypeRecognizer;
using vndlp::contentextractor::CVnRecognizeResult;
using vndlp::contentextractor::VRM_DEFAULT;

const char kTable[] = "../conf/filetype/FileType.json";
const char kFast[] = "../conf/filetype/Magdir_Fast.mgc";
const char kFull[] = "../conf/filetype/Magdir.mgc";

TEST(FileTypeRecognizerTest, RecognizesByContent) {
  cg::testing::ArchiveFolder files;
  files.Member("a.txt", "plain words\n");
  const std::string zip = files.Archive("a.zip", {"a.txt"});
  const std::string sevenZ = files.Archive("a.7z", {"a.txt"});
  const std::string tar = files.Archive("a.tar", {"a.txt"});
  const std::string zipAsText = files.Dir().Sub("zip-named.txt");
  std::filesystem::copy_file(zip, zipAsText);
  const std::string rar5 =
      files.Dir().Write("a.rar", std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(64, 'x'));
  const std::string docx =
      files.Dir().Write("a.docx", std::string("PK\x03\x04", 4) + std::string(26, '\0') +
                                      "[Content_Types].xml" + std::string(40, 'x'));
  const std::string text = files.Dir().Write("notes.zip", "just text, named like an archive\n");

  struct Case {
    const char* name;
    std::string path;
    const char* mime;
    int32_t displayTid;
    int32_t classId;
  };
  const Case cases[] = {
      {"zip", zip, "application/zip", 10001, 1003},
      {"zip under a .txt name", zipAsText, "application/zip", 10001, 1003},
      {"rar 5", rar5, "application/x-rar", 10002, 1003},
      {"7z", sevenZ, "application/x-7z-compressed", 10003, 1003},
      {"tar (full database)", tar, "application/x-tar", 10007, 1003},
      {"docx is a document, not a zip archive", docx,
       "application/vnd.openxmlformats-officedocument", 20003, 1002},
      {"text under a .zip name", text, "text/plain", 30001, 1001},
  };
  CVnFileTypeRecognizer recognizer(kTable, kFast, kFull);
  ASSERT_TRUE(recognizer.IsValid()) << recognizer.GetError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CVnRecognizeResult* result = nullptr;
    ASSERT_EQ(recognizer.Recognize(c.path, result, VRM_DEFAULT), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->first, c.path);
    ASSERT_FALSE(result->second.empty());
    const _VnMIMEInfoItem& item = result->second.front();
    EXPECT_EQ(item.strMimeType, c.mime);
    EXPECT_EQ(item.iDisplayTid, c.displayTid);
    EXPECT_EQ(item.iClassId, c.classId);
  }
}

// The format index names the type's extension in the codec library's list (formats in order,
// each format's extensions in order), as the archive layer reads it.
TEST(FileTypeRecognizerTest, FormatIndexPointsAtTheExtensionInTheCodecList) {
  cg::testing::ArchiveFolder files;
  files.Member("a.txt", "x");
  const std::string zip = files.Archive("a.zip", {"a.txt"});
  CVnFileTypeRecognizer recognizer(kTable, kFast, kFull);
  const CVnRecognizeResult* result = nullptr;
  ASSERT_EQ(recognizer.Recognize(zip, result, VRM_DEFAULT), 0);
  const int32_t index = result->second.front().iFormatIndex;
  ASSERT_GE(index, 0);
  // A type without an extension in the table has none.
  const std::string text = files.Dir().Write("t.txt", "words\n");
  ASSERT_EQ(recognizer.Recognize(text, result, VRM_DEFAULT), 0);
  EXPECT_EQ(result->second.front().iFormatIndex, -1);
}

TEST(FileTypeRecognizerTest, MissingConfigurationOrFileFails) {
  CVnFileTypeRecognizer broken("../conf/filetype/missing.json", kFast, kFull);
  EXPECT_FALSE(broken.IsValid());
  const CVnRecognizeResult* result = nullptr;
  EXPECT_EQ(broken.Recognize("/etc/hostname", result, VRM_DEFAULT), -1);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->second.empty());

  CVnFileTypeRecognizer recognizer(kTable, kFast, kFull);
  EXPECT_EQ(recognizer.Recognize("/nonexistent/file.zip", result, VRM_DEFAULT), -1);
}

}  // namespace

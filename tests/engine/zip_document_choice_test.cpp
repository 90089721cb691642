// A ZIP document is taken by the document extractor without asking libmagic first when the
// package names itself (a "[Content_Types].xml" member, a "mimetype" member with an OpenDocument
// type). The choice must be the one libmagic's answer leads to: the same extractor, the same text,
// the same notes and the same content type, for packages in any member order, for damaged ones
// and for zips that are no documents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/extract/Extractor.h"
#include "engine/extract/FileType.h"
#include "engine/extract/ZipDocumentExtractor.h"
#include "engine/extract/ZipPackage.h"
#include "tests/engine/DocumentCorpus.h"
#include "tests/testutil/TempDir.h"

namespace {

using cg::testing::ReadFile;

using vndlp::engine::ChooseExtractor;
using vndlp::engine::ContentExtractor;
using vndlp::engine::EngineLimits;
using vndlp::engine::ExtractorList;
using vndlp::engine::ExtractSink;
using vndlp::engine::FileFacts;
using vndlp::engine::RecognizeMimeType;
using vndlp::engine::StartsAsZipDocument;
using vndlp::engine::ZipPackage;

using Members = std::vector<std::pair<std::string, std::string>>;

class CollectingSink : public ExtractSink {
 public:
  std::string text;
  std::string notes;
  std::vector<std::string> files;
  std::string contentType;
  void AddTextView(std::string_view utf8) override { text += std::string(utf8); }
  void AddOwnedText(std::string utf8) override { text += utf8; }
  void AddFile(std::string name, std::string) override { files.push_back(std::move(name)); }
  uint64_t RemainingBytes() const override { return UINT64_MAX; }
  void Note(const std::string& line) override { notes += line + "\n"; }
  void SetContentType(std::string mime) override { contentType = std::move(mime); }
  bool TimeUp() const override { return false; }
};

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A zip of stored members in the order given (the 7z command orders the members its own way).
std::string StoredZip(const Members& members) {
  std::string zip, directory;
  for (const auto& [name, data] : members) {
    const uint32_t crc = Crc32(data);
    const size_t local = zip.size();
    Put(&zip, 0x04034b50, 4);
    Put(&zip, 10, 2);  // version needed
    Put(&zip, 0, 2);   // flags
    Put(&zip, 0, 2);   // stored
    Put(&zip, 0, 4);   // time and date
    Put(&zip, crc, 4);
    Put(&zip, data.size(), 4);
    Put(&zip, data.size(), 4);
    Put(&zip, name.size(), 2);
    Put(&zip, 0, 2);
    zip += name + data;
    Put(&directory, 0x02014b50, 4);
    Put(&directory, 20, 2);  // made by
    Put(&directory, 10, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 4);
    Put(&directory, crc, 4);
    Put(&directory, data.size(), 4);
    Put(&directory, data.size(), 4);
    Put(&directory, name.size(), 2);
    Put(&directory, 0, 2);  // extra
    Put(&directory, 0, 2);  // comment
    Put(&directory, 0, 2);  // disk
    Put(&directory, 0, 2);  // internal attributes
    Put(&directory, 0, 4);  // external attributes
    Put(&directory, local, 4);
    directory += name;
  }
  const size_t at = zip.size();
  zip += directory;
  Put(&zip, 0x06054b50, 4);
  Put(&zip, 0, 4);  // disks
  Put(&zip, members.size(), 2);
  Put(&zip, members.size(), 2);
  Put(&zip, directory.size(), 4);
  Put(&zip, at, 4);
  Put(&zip, 0, 2);
  return zip;
}

// The members of a package the 7z command made, in its order.
Members MembersOf(const std::string& bytes) {
  Members members;
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(bytes);
  if (package == nullptr) return members;
  CollectingSink sink;
  const EngineLimits limits;
  for (const std::string& name : package->Names()) {
    std::string data;
    package->Read(name, limits, sink, "package", &data);
    members.emplace_back(name, std::move(data));
  }
  return members;
}

// `members` with the one named `name` moved to the front or the end.
Members Moved(Members members, const std::string& name, bool toFront) {
  Members moved, rest;
  for (auto& member : members) (member.first == name ? moved : rest).push_back(std::move(member));
  if (toFront) {
    moved.insert(moved.end(), rest.begin(), rest.end());
    return moved;
  }
  rest.insert(rest.end(), moved.begin(), moved.end());
  return rest;
}

struct Extracted {
  const ContentExtractor* extractor = nullptr;
  std::string mime;  // the type the scan reports: the extractor's, or the recognized one refined
  CollectingSink sink;
};

// The extraction as it runs with libmagic asked first.
void ExtractRecognized(std::string_view bytes, Extracted* out) {
  FileFacts facts;
  facts.bytes = bytes;
  facts.fileBytes = bytes.size();
  facts.name = "file";
  facts.mimeType = RecognizeMimeType(bytes);
  for (const ContentExtractor* extractor : ExtractorList()) {
    if (!extractor->Accepts(facts)) continue;
    out->extractor = extractor;
    extractor->Extract(facts, EngineLimits(), out->sink);
    out->mime =
        out->sink.contentType.empty() ? extractor->RefineMimeType(facts) : out->sink.contentType;
    return;
  }
  out->mime = facts.mimeType;
}

// The extraction through ChooseExtractor, as the scan runs it; *sniffed: libmagic was not asked.
void ExtractChosen(std::string_view bytes, Extracted* out, bool* sniffed) {
  FileFacts facts;
  facts.bytes = bytes;
  facts.fileBytes = bytes.size();
  facts.name = "file";
  out->extractor = ChooseExtractor(&facts);
  *sniffed = facts.mimeType.empty();
  if (out->extractor == nullptr) {
    out->mime = facts.mimeType;
    return;
  }
  out->extractor->Extract(facts, EngineLimits(), out->sink);
  if (out->sink.contentType.empty() && facts.mimeType.empty())
    facts.mimeType = RecognizeMimeType(bytes);
  out->mime =
      out->sink.contentType.empty() ? out->extractor->RefineMimeType(facts) : out->sink.contentType;
}

struct ChoiceCase {
  const char* name;
  std::string (*make)(const doccorpus::Writer&);
  bool sniffed;      // taken without libmagic
  const char* mime;  // the reported type
};

std::string MadeDocx(const doccorpus::Writer& w) {
  return ReadFile(doccorpus::Docx(w, "a.docx", {"falcon budget", "second paragraph"}));
}
std::string MadeOdt(const doccorpus::Writer& w) {
  return ReadFile(doccorpus::Odf(w, "a.odt", "odt", {"falcon budget", "second paragraph"}));
}

const ChoiceCase kCases[] = {
    {"docx_as_7z_writes_it", MadeDocx, true,
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"docx_content_types_last",
     [](const doccorpus::Writer& w) {
       return StoredZip(Moved(MembersOf(MadeDocx(w)), "[Content_Types].xml", false));
     },
     true, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx_as_7z_writes_it",
     [](const doccorpus::Writer& w) {
       return ReadFile(doccorpus::Xlsx(w, "a.xlsx", {{"falcon", "budget"}, {"42"}}));
     },
     true, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx_as_7z_writes_it",
     [](const doccorpus::Writer& w) {
       return ReadFile(doccorpus::Pptx(w, "a.pptx", {"falcon slide", "second slide"}));
     },
     true, "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt_as_7z_writes_it", MadeOdt, true, "application/vnd.oasis.opendocument.text"},
    {"odt_mimetype_first",
     [](const doccorpus::Writer& w) {
       return StoredZip(Moved(MembersOf(MadeOdt(w)), "mimetype", true));
     },
     true, "application/vnd.oasis.opendocument.text"},
    {"odt_without_content_is_an_archive",
     [](const doccorpus::Writer&) {
       return StoredZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                         {"notes.txt", "falcon notes\n"}});
     },
     true, "application/zip"},
    {"content_types_without_a_main_part_is_an_archive",
     [](const doccorpus::Writer&) {
       return StoredZip({{"[Content_Types].xml", "<Types/>"}, {"notes.txt", "falcon notes\n"}});
     },
     true, "application/zip"},
    {"mimetype_of_another_family_asks_libmagic",
     [](const doccorpus::Writer&) {
       return StoredZip({{"mimetype", "application/epub+zip"}, {"notes.txt", "falcon\n"}});
     },
     false, nullptr},
    {"plain_zip_asks_libmagic",
     [](const doccorpus::Writer&) {
       return StoredZip({{"notes.txt", "falcon notes\n"}});
     },
     false, "application/zip"},
    {"docx_without_its_directory_is_read_by_its_local_headers",
     [](const doccorpus::Writer& w) {
       std::string bytes = MadeDocx(w);
       return bytes.substr(0, bytes.find("PK\x01\x02"));
     },
     true, nullptr},
    {"docx_cut_after_its_first_name",
     [](const doccorpus::Writer& w) { return MadeDocx(w).substr(0, 49); }, true, nullptr},
    {"text_that_starts_like_a_zip_asks_libmagic",
     [](const doccorpus::Writer&) {
       return std::string("PK\x03\x04 [Content_Types].xml is what a package starts with\n");
     },
     false, nullptr},
};

class ZipDocumentChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ZipDocumentChoiceTest, TheChoiceIsTheOneLibmagicLeadsTo) {
  const ChoiceCase& c = GetParam();
  doccorpus::Writer writer;
  const std::string bytes = c.make(writer);
  ASSERT_FALSE(bytes.empty());
  Extracted chosen, recognized;
  bool sniffed = false;
  ExtractChosen(bytes, &chosen, &sniffed);
  ExtractRecognized(bytes, &recognized);
  EXPECT_EQ(sniffed, c.sniffed);
  ASSERT_EQ(chosen.extractor, recognized.extractor)
      << (chosen.extractor ? chosen.extractor->GetName() : "none") << " / "
      << (recognized.extractor ? recognized.extractor->GetName() : "none");
  EXPECT_EQ(chosen.mime, recognized.mime);
  if (c.mime != nullptr) EXPECT_EQ(chosen.mime, c.mime);
  EXPECT_EQ(chosen.sink.text, recognized.sink.text);
  EXPECT_EQ(chosen.sink.notes, recognized.sink.notes);
  EXPECT_EQ(chosen.sink.files, recognized.sink.files);
}

INSTANTIATE_TEST_SUITE_P(Packages, ZipDocumentChoiceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ZipDocumentSniffTest, EveryCutOfAPackageIsReadWithinItsBytes) {
  // Each prefix lies in a buffer of its own size, so that a read past it is a fault the
  // sanitizers see. A package cut before its directory names itself only by its first member.
  doccorpus::Writer writer;
  const std::string last = StoredZip(Moved(MembersOf(MadeOdt(writer)), "mimetype", false));
  const std::string first = MadeDocx(writer);
  for (const std::string* whole : {&last, &first}) {
    const bool firstNamesIt = whole == &first;
    for (size_t size = 0; size <= whole->size(); ++size) {
      const std::vector<char> cut(whole->begin(), whole->begin() + static_cast<ptrdiff_t>(size));
      const bool sniffed = StartsAsZipDocument(std::string_view(cut.data(), cut.size()));
      if (size == whole->size()) {
        EXPECT_TRUE(sniffed);
      } else if (!firstNamesIt) {
        EXPECT_FALSE(sniffed) << "cut at " << size;
      } else if (size >= 30 + std::string_view("[Content_Types].xml").size()) {
        EXPECT_TRUE(sniffed) << "cut at " << size;
      }
    }
  }
}

}  // namespace

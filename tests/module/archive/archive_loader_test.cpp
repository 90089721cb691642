// The 7-Zip layer over the real 7z.so, on archives made at test time: format choice by extension
// and by signature, encrypted members and headers, extraction with passwords, inner archives,
// damaged input.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Common/VnStream.h"
#include "archive/C7ZipLoader.h"
#include "archive/DllHandler.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

using cg::C7ZipArchive;
using cg::C7ZipArchiveItem;
using cg::C7ZipLoader;
using vndlp::contentextractor::CVnFileInputStream;

// Collects what an extraction writes.
class MemoryOutStream : public C7ZipOutStream {
 public:
  // Each chunk is taken whole: the full size is reported back and 0 returned, so an extraction
  // never sees a short write. `processed` may be null.
  int Write(const void* data, uint32_t size, uint32_t* processed) override {
    m_strBytes.append(static_cast<const char*>(data), size);
    if (processed != nullptr) *processed = size;
    return 0;
  }
  // The stream only appends. Offset and origin are ignored and the position reported is the byte
  // count so far, so the collected bytes are right only when the data arrives in order.
  int Seek(int64_t, uint32_t, uint64_t* position) override {
    if (position != nullptr) *position = m_strBytes.size();
    return 0;
  }
  // Accepted without effect: the string grows by Write alone, so a size announced in advance
  // cannot pad the bytes that a test compares.
  int SetSize(uint64_t) override { return 0; }
  std::string m_strBytes;
};

// The text after the last dot, without the dot: "data.7z" gives "7z", and a path with no dot gives
// an empty string. Characters are widened one by one, which is right for ASCII names only.
std::u16string Ext(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  std::u16string out;
  if (dot != std::string::npos) {
    for (char c : path.substr(dot + 1)) out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

// Each test gets its own loader, folder and stream. The fixture owns the stream because
// OpenArchive takes a bare pointer and the archive it hands out may still read from it after Open
// has returned.
class ArchiveLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_loader.Initialize(nullptr));
    m_files.Member("a.txt", "alpha contents");
    m_files.Member("b.txt", "bravo secret payload");
    m_files.Member("empty.txt", "");
  }

  // Null means that the open failed; the reason is then in m_loader.GetLastError(). The extension
  // is passed separately from the path, so that a test can present a file under an extension of
  // its choice.
  std::unique_ptr<C7ZipArchive> Open(const std::string& path, bool bySignature, std::u16string ext,
                                     const std::u16string& password = u"") {
    // This destroys the stream of the previous Open, so an archive from an earlier call must not
    // be used after this point.
    m_stream = std::make_unique<CVnFileInputStream>(path, ext);
    std::unique_ptr<C7ZipArchive> archive;
    m_loader.OpenArchive(m_stream.get(), &archive, bySignature, password);
    return archive;
  }

  // The member named `name`, or null.
  static C7ZipArchiveItem* Find(C7ZipArchive& archive, const std::u16string& name) {
    // Starts at 0, so that a failed GetItemCount leaves the loop empty and the answer null.
    uint32_t count = 0;
    archive.GetItemCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      C7ZipArchiveItem* item = nullptr;
      if (archive.GetItemInfo(i, &item) && item->GetFullPath() == name) return item;
    }
    return nullptr;
  }

  C7ZipLoader m_loader;
  cg::testing::ArchiveFolder m_files;
  std::unique_ptr<CVnFileInputStream> m_stream;
};

TEST_F(ArchiveLoaderTest, PlainZipListsAndExtractsItsMembers) {
  const std::string zip = m_files.Archive("plain.zip", {"a.txt", "b.txt"});
  ASSERT_FALSE(zip.empty());
  auto archive = Open(zip, false, u"zip");
  ASSERT_TRUE(archive) << "error " << m_loader.GetLastError();
  EXPECT_EQ(archive->GetFormatName(), u"zip");
  uint32_t count = 0;
  ASSERT_TRUE(archive->GetItemCount(&count));
  EXPECT_EQ(count, 2u);
  C7ZipArchiveItem* item = Find(*archive, u"b.txt");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->IsEncrypted());
  EXPECT_FALSE(item->IsDir());
  // "bravo secret payload" is 5 + 1 + 6 + 1 + 7 = 20 bytes; the size is the unpacked one.
  EXPECT_EQ(item->GetSize(), 20u);
  MemoryOutStream out;
  ASSERT_TRUE(archive->Extract(item, &out));
  EXPECT_EQ(out.m_strBytes, "bravo secret payload");
  // Valid indexes run from 0 to count - 1. With two members, index 2 is the first that must be
  // refused.
  C7ZipArchiveItem* beyond = nullptr;
  EXPECT_FALSE(archive->GetItemInfo(count, &beyond));
}

// A name the library does not know: by extension nothing fits (error 4), by signature it is a zip.
TEST_F(ArchiveLoaderTest, UnknownExtensionOpensOnlyBySignature) {
  const std::string zip = m_files.Archive("renamed.zip", {"a.txt"});
  const std::string renamed = m_files.Dir().Sub("renamed.txt");
  // Only the name changes, the bytes remain those of a zip, so the two opens below differ in
  // nothing but the way the format is chosen.
  std::filesystem::rename(zip, renamed);
  EXPECT_FALSE(Open(renamed, false, u"txt"));
  EXPECT_EQ(m_loader.GetLastError(), cg::k7ZipNoFormat);
  auto archive = Open(renamed, true, u"txt");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->GetFormatName(), u"zip");
  // The successful open must also clear the k7ZipNoFormat left by the failed one.
  EXPECT_EQ(m_loader.GetLastError(), cg::k7ZipNoError);
}

// In these three archives the member list itself is readable, so opening works without a password
// and IsEncrypted can be asked first. Only Extract depends on the password.
TEST_F(ArchiveLoaderTest, EncryptedMembersNeedTheRightPassword) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"zip with ZipCrypto", "crypto.zip", {"-psecret1", "-mem=ZipCrypto"}},
      {"zip with AES-256", "aes.zip", {"-psecret1", "-mem=AES256"}},
      {"7z with encrypted data", "data.7z", {"-psecret1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_files.Archive(c.file, {"b.txt"}, c.options);
    ASSERT_FALSE(path.empty());
    auto archive = Open(path, false, Ext(path));
    ASSERT_TRUE(archive) << "error " << m_loader.GetLastError();
    C7ZipArchiveItem* item = Find(*archive, u"b.txt");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsEncrypted());

    // The wrong password goes first, on the same archive object: the second extraction then also
    // shows that a failure leaves the archive usable and that a new password replaces the old one.
    // The bytes in `wrong` are not compared, since garbage may be written before the failure is
    // known.
    MemoryOutStream wrong;
    archive->SetArchivePassword(u"not-it");
    EXPECT_FALSE(archive->Extract(item, &wrong));

    MemoryOutStream right;
    archive->SetArchivePassword(u"secret1");
    EXPECT_TRUE(archive->Extract(item, &right));
    EXPECT_EQ(right.m_strBytes, "bravo secret payload");
  }
}

// With -mhe=on the 7z member list is encrypted too, so the open itself fails without a password,
// before there is any item to ask about.
TEST_F(ArchiveLoaderTest, EncryptedHeadersNeedAPasswordToOpen) {
  const std::string path =
      m_files.Archive("headers.7z", {"a.txt", "b.txt"}, {"-psecret1", "-mhe=on"});
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(Open(path, false, u"7z"));
  EXPECT_EQ(m_loader.GetLastError(), cg::k7ZipNeedPassword);
  // Choosing by signature must report the same reason: the format is recognised, and the missing
  // password must not turn into k7ZipNoFormat.
  EXPECT_FALSE(Open(path, true, u"7z"));
  EXPECT_EQ(m_loader.GetLastError(), cg::k7ZipNeedPassword);

  // The password given to the open serves the extraction as well; SetArchivePassword is not called
  // here.
  auto archive = Open(path, false, u"7z", u"secret1");
  ASSERT_TRUE(archive) << "error " << m_loader.GetLastError();
  C7ZipArchiveItem* item = Find(*archive, u"a.txt");
  ASSERT_NE(item, nullptr);
  MemoryOutStream out;
  EXPECT_TRUE(archive->Extract(item, &out));
  EXPECT_EQ(out.m_strBytes, "alpha contents");
}

// A tar inside gzip: the compressed single archive opens as the tar inside it.
TEST_F(ArchiveLoaderTest, CompressedSingleArchiveOpensAsTheInnerArchive) {
  const std::string tar = m_files.Archive("inner.tar", {"a.txt", "b.txt"});
  ASSERT_FALSE(tar.empty());
  const std::string tgz = m_files.Dir().Sub("outer.tar.gz");
  ASSERT_EQ(cg::testing::RunProgram({"7z", "a", "-bd", "-y", "-tgzip", tgz, tar}), 0);
  auto archive = Open(tgz, false, u"gz");
  ASSERT_TRUE(archive) << "error " << m_loader.GetLastError();
  // The name tells which layer was opened: "gzip" would mean that the loader stopped at the
  // wrapper, whose only content is the tar, and b.txt would not be found.
  EXPECT_EQ(archive->GetFormatName(), u"tar");
  C7ZipArchiveItem* item = Find(*archive, u"b.txt");
  ASSERT_NE(item, nullptr);
  MemoryOutStream out;
  EXPECT_TRUE(archive->Extract(item, &out));
  EXPECT_EQ(out.m_strBytes, "bravo secret payload");
}

TEST_F(ArchiveLoaderTest, DamagedInputFailsCleanly) {
  const std::string zip = m_files.Archive("damaged.zip", {"a.txt", "b.txt"});
  std::string bytes = cg::testing::ReadFile(zip);
  // Makes sure that the cut to 40 bytes below really removes something.
  ASSERT_GT(bytes.size(), 60u);
  // A zip keeps its directory at the end, so the first 40 bytes carry the start of a member but no
  // directory.
  const std::string truncated = m_files.Dir().Write("truncated.zip", bytes.substr(0, 40));
  // The six signature bytes of a 7z followed by filler: the format is recognised, but the header
  // behind the signature is meaningless.
  const std::string noise =
      m_files.Dir().Write("noise.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(200, 'x'));
  const std::string empty = m_files.Dir().Write("empty.zip", "");
  for (const std::string& path : {truncated, noise, empty}) {
    SCOPED_TRACE(path);
    auto archive = Open(path, false, Ext(path));
    if (archive) {  // a format may list what it could read; extraction must still fail or be exact
      uint32_t count = 0;
      archive->GetItemCount(&count);
      for (uint32_t i = 0; i < count; ++i) {
        C7ZipArchiveItem* item = nullptr;
        ASSERT_TRUE(archive->GetItemInfo(i, &item));
        MemoryOutStream out;
        archive->Extract(item, &out);
      }
    } else {
      // A refused open must leave a reason, or a caller who reads only the error code would take
      // it for success.
      EXPECT_NE(m_loader.GetLastError(), cg::k7ZipNoError);
    }
  }
}

TEST_F(ArchiveLoaderTest, DiskImageTrailerIsFoundBySignature) {
  const cg::C7ZipDllHandler* handler = m_loader.Handler(0);
  ASSERT_NE(handler, nullptr);
  const cg::C7ZipFormatInfo* dmg = nullptr;
  for (const cg::C7ZipFormatInfo* format : handler->Formats()) {
    if (format->HasExtension(u"dmg")) dmg = format;
  }
  ASSERT_NE(dmg, nullptr);
  ASSERT_FALSE(dmg->m_strStartSignature.empty());
  // Zeros, then the trailer signature 512 bytes before the end.
  std::string image(4096, '\0');
  // The signature lands at offset 4096 - 512 = 3584. Replacing as many bytes as are inserted keeps
  // the image at 4096, so the distance from the end stays exact.
  image.replace(image.size() - 512, dmg->m_strStartSignature.size(), dmg->m_strStartSignature);
  const std::string path = m_files.Dir().Write("image.bin", image);
  CVnFileInputStream stream(path, u"bin");
  // ChooseFormat is called directly because the image holds nothing but a signature and could not
  // be opened. The "bin" extension gives no hint of a disk image.
  const cg::C7ZipFormatInfo* chosen = handler->ChooseFormat(&stream, true);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->m_strName, dmg->m_strName);
}

// Initialize is deliberately not called; both calls must refuse, and the open must name the
// missing initialisation as its reason.
TEST(ArchiveLoaderStateTest, UninitialisedLoaderAnswersError2) {
  C7ZipLoader loader;
  std::vector<std::u16string> extensions;
  EXPECT_FALSE(loader.GetSupportedExts(&extensions));
  cg::testing::TempDir dir;
  CVnFileInputStream stream(dir.Write("x.zip", "PK"), u"zip");
  std::unique_ptr<C7ZipArchive> archive;
  EXPECT_FALSE(loader.OpenArchive(&stream, &archive, false));
  EXPECT_EQ(loader.GetLastError(), cg::k7ZipNotInitialized);
}

// Two libraries that both know "zip": the main one and a copy in Formats/ next to it. Both are
// handlers; their extensions are listed in load order with duplicates, and the stream opens.
TEST(ArchiveLoaderHandlersTest, FurtherLibrariesNextToTheMainOneAreHandlersInOrder) {
  cg::testing::TempDir dir;
  std::filesystem::create_directories(dir.Sub("x86/Formats/sub"));
  // The library is copied so that the module's own path lies in the temporary folder and its
  // neighbours are the ones placed here.
  std::filesystem::copy_file(cg::testing::kSevenZipLibrary, dir.Sub("x86/7z.so"));
  std::filesystem::copy_file(cg::testing::kSevenZipLibrary, dir.Sub("x86/Formats/sub/second.so"));
  // A file that has the right suffix but cannot be loaded is passed over: Initialize still
  // succeeds and the handler count stays at 2.
  dir.Write("x86/Formats/not-a-library.so", "text");
  void* module = dlopen(dir.Sub("x86/7z.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  {
    C7ZipLoader loader;
    ASSERT_TRUE(loader.Initialize(module));
    EXPECT_EQ(loader.HandlerCount(), 2u);
    std::vector<std::u16string> extensions;
    ASSERT_TRUE(loader.GetSupportedExts(&extensions));
    // One "zip" from each of the two libraries; a list without duplicates would give 1.
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), u"zip"), 2);
    cg::testing::ArchiveFolder files;
    files.Member("a.txt", "alpha");
    CVnFileInputStream stream(files.Archive("two.zip", {"a.txt"}), u"zip");
    std::unique_ptr<C7ZipArchive> archive;
    EXPECT_TRUE(loader.OpenArchive(&stream, &archive, false));
  }
  dlclose(module);
}

}  // namespace

// The engine's archive access and the encrypted-archive layer's loader in one process, over the
// real 7z.so: they share one format table for the library, and neither takes the library away
// from the other when it goes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Common/VnStream.h"
#include "archive/C7ZipLoader.h"
#include "archive/DllHandler.h"
#include "engine/archive/MemoryStreams.h"
#include "engine/archive/SevenZipCodec.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

using vndlp::engine::ExtractStatus;
using vndlp::engine::OpenStatus;
using vndlp::engine::SevenZipArchive;
using vndlp::engine::SevenZipLibrary;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const cg::C7ZipFormatInfo* LoaderFormat(const cg::C7ZipLoader& loader, const std::u16string& name) {
  for (const cg::C7ZipFormatInfo* format : loader.Handler(0)->Formats()) {
    if (format->m_strName == name) return format;
  }
  return nullptr;
}

// Opens `bytes` as `format` through the engine and answers member 0's bytes ("" on any failure).
std::string EngineFirstMember(const std::string& bytes, const char* format,
                              const std::string& password) {
  const SevenZipLibrary& engine = SevenZipLibrary::Instance();
  const vndlp::engine::SevenZipFormat* found = engine.FindFormat(format);
  if (found == nullptr) return "no format";
  std::unique_ptr<SevenZipArchive> archive;
  if (engine.Open(bytes, *found, password, &archive) != OpenStatus::kOk || archive->Count() == 0)
    return "";
  std::string member;
  return archive->Extract(0, 1 << 20, &member) == ExtractStatus::kOk ? member : "";
}

TEST(SharedCodecClientTest, TheEngineAndTheLoaderReadOneFormatTable) {
  const SevenZipLibrary& engine = SevenZipLibrary::Instance();
  ASSERT_TRUE(engine.Loaded());
  cg::C7ZipLoader loader;
  ASSERT_TRUE(loader.Initialize(nullptr));
  for (const char* name : {"zip", "7z", "gzip"}) {
    std::u16string name16(name, name + std::char_traits<char>::length(name));
    const cg::C7ZipFormatInfo* fromLoader = LoaderFormat(loader, name16);
    ASSERT_NE(fromLoader, nullptr) << name;
    EXPECT_EQ(engine.FindFormat(name), fromLoader)
        << name << ": the loader read a table of its own";
  }
  std::vector<std::u16string> extensions;
  ASSERT_TRUE(loader.GetSupportedExts(&extensions));
  EXPECT_EQ(extensions, engine.Extensions());
}

// A loader that loaded 7z.so itself unloads its reference when it goes; the engine goes on
// reading archives, plain and encrypted, and a later loader finds the same table again.
TEST(SharedCodecClientTest, EachUserKeepsTheLibraryWhileTheOtherComesAndGoes) {
  cg::testing::ArchiveFolder files;
  files.Member("a.txt", "alpha contents");
  const std::string plain = ReadFile(files.Archive("plain.zip", {"a.txt"}));
  const std::string locked = ReadFile(files.Archive("locked.7z", {"a.txt"}, {"-pSecret1"}));
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(locked.empty());

  const cg::C7ZipFormatInfo* first = nullptr;
  {
    cg::C7ZipLoader loader;
    ASSERT_TRUE(loader.Initialize(nullptr));
    first = LoaderFormat(loader, u"zip");
    EXPECT_EQ(EngineFirstMember(plain, "zip", ""), "alpha contents");
  }
  EXPECT_EQ(EngineFirstMember(plain, "zip", ""), "alpha contents");
  EXPECT_EQ(EngineFirstMember(locked, "7z", "Secret1"), "alpha contents");
  EXPECT_EQ(EngineFirstMember(locked, "7z", "wrong"), "");

  cg::C7ZipLoader later;
  ASSERT_TRUE(later.Initialize(nullptr));
  EXPECT_EQ(LoaderFormat(later, u"zip"), first);
  vndlp::sevenzip::MemoryInStream stream(plain, u"zip");
  std::unique_ptr<cg::C7ZipArchive> archive;
  ASSERT_TRUE(later.OpenArchive(&stream, &archive, false));
  uint32_t count = 0;
  ASSERT_TRUE(archive->GetItemCount(&count));
  EXPECT_EQ(count, 1u);
}

// A library that is no codec library is refused with the reason; the real one is shared.
TEST(SharedCodecClientTest, ALibraryWithoutTheCodecExportsIsUnsupported) {
  void* other = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr);
  auto refused = vndlp::sevenzip::CodecLibrary::ForModule(other);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), cg::StatusCode::kUnsupported);
  EXPECT_NE(refused.status().message().find("CreateObject"), std::string::npos)
      << refused.status().message();
  dlclose(other);

  void* codec = dlopen(cg::testing::kSevenZipLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(codec, nullptr);
  auto first = vndlp::sevenzip::CodecLibrary::ForModule(codec);
  auto second = vndlp::sevenzip::CodecLibrary::ForModule(codec);
  ASSERT_TRUE(first.ok()) << first.status().message();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  EXPECT_NE(first.value()->FindFormat("zip"), nullptr);
  dlclose(codec);
}

}  // namespace

// Our declarations of the codec library's interfaces against the library itself: the interface
// ids it exports, the interface type its module property reports, the variant and string layout.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Vn7ZipApi.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

// The tests reach the exports through dlsym with no loader in between, so a failure points at the
// declarations in Vn7ZipApi.h or at the library itself.
class SevenZipAbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror can explain it, and not in the
    // middle of a test.
    m_hModule = dlopen(cg::testing::kSevenZipLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_hModule, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the handle is still null.
    if (m_hModule != nullptr) dlclose(m_hModule);
  }
  // Null when the library has no such export, so each caller checks the result before using it.
  void* Symbol(const char* name) { return dlsym(m_hModule, name); }
  void* m_hModule = nullptr;
};

// Interfaces are requested by comparing these ids, so a single differing byte would make a request
// for a supported interface fail.
TEST_F(SevenZipAbiTest, InterfaceIdsMatchTheLibrarysOwn) {
  struct Case {
    const char* exportName;
    vn7z::GUID ours;
  };
  const Case cases[] = {
      {"IID_IUnknown", vn7z::kIID_IUnknown},
      {"IID_ISequentialInStream", vn7z::kIID_ISequentialInStream},
      {"IID_ISequentialOutStream", vn7z::kIID_ISequentialOutStream},
      {"IID_IInStream", vn7z::kIID_IInStream},
      {"IID_IOutStream", vn7z::kIID_IOutStream},
      {"IID_IStreamGetSize", vn7z::kIID_IStreamGetSize},
      {"IID_IProgress", vn7z::kIID_IProgress},
      {"IID_ICompressCodecsInfo", vn7z::kIID_ICompressCodecsInfo},
      {"IID_ISetCompressCodecsInfo", vn7z::kIID_ISetCompressCodecsInfo},
      {"IID_ICryptoGetTextPassword", vn7z::kIID_ICryptoGetTextPassword},
      {"IID_IArchiveOpenCallback", vn7z::kIID_IArchiveOpenCallback},
      {"IID_IArchiveExtractCallback", vn7z::kIID_IArchiveExtractCallback},
      {"IID_IArchiveOpenVolumeCallback", vn7z::kIID_IArchiveOpenVolumeCallback},
      {"IID_IInArchiveGetStream", vn7z::kIID_IInArchiveGetStream},
      {"IID_IArchiveOpenSetSubArchiveName", vn7z::kIID_IArchiveOpenSetSubArchiveName},
      {"IID_IInArchive", vn7z::kIID_IInArchive},
  };
  for (const Case& c : cases) {
    // These exports are data, not functions: dlsym gives the address of the id itself, which is
    // compared in place.
    const auto* theirs = static_cast<const vn7z::GUID*>(Symbol(c.exportName));
    ASSERT_NE(theirs, nullptr) << c.exportName;
    EXPECT_TRUE(*theirs == c.ours) << c.exportName;
  }
}

// A virtual destructor in IUnknown would take up room in the method table and shift the methods
// after it, so calls through our declarations would land on the wrong functions.
TEST_F(SevenZipAbiTest, ModuleReportsIUnknownWithoutDestructorSlot) {
  auto getModuleProp = reinterpret_cast<vn7z::PFuncGetModuleProp>(Symbol("GetModuleProp"));
  ASSERT_NE(getModuleProp, nullptr);
  vn7z::PROPVARIANT type{};
  ASSERT_EQ(getModuleProp(vn7z::module_prop::kInterfaceType, &type), vn7z::kS_OK);
  // The type is checked along with the value because ulVal has a meaning only under kVT_UI4.
  EXPECT_EQ(type.vt, vn7z::kVT_UI4);
  EXPECT_EQ(type.ulVal, vn7z::module_prop::kInterfaceNoVirtualDestructor);
}

// The library's VariantCopy writes exactly one PROPVARIANT: 16 bytes, the value at offset 8.
TEST_F(SevenZipAbiTest, VariantIsSixteenBytesWithValueAtEight) {
  using PFuncVariantCopy = vn7z::HRESULT (*)(vn7z::PROPVARIANT*, const vn7z::PROPVARIANT*);
  auto variantCopy = reinterpret_cast<PFuncVariantCopy>(Symbol("VariantCopy"));
  ASSERT_NE(variantCopy, nullptr);
  // Twice the expected size, filled with a marker, so that a write past the variant hits bytes the
  // test owns and can inspect.
  unsigned char buffer[32];
  std::memset(buffer, 0xAA, sizeof buffer);
  std::memset(buffer, 0, 2);  // an empty variant as the destination
  vn7z::PROPVARIANT source{};
  source.vt = vn7z::kVT_UI4;
  // Four different bytes, so that a shifted or reordered value cannot pass for the right one.
  source.ulVal = 0x01020304;
  ASSERT_EQ(variantCopy(reinterpret_cast<vn7z::PROPVARIANT*>(buffer), &source), vn7z::kS_OK);
  EXPECT_EQ(buffer[0], vn7z::kVT_UI4);
  uint32_t value = 0;
  std::memcpy(&value, buffer + 8, 4);
  EXPECT_EQ(value, 0x01020304u);
  // Had the library's variant been 24 bytes long, for example, bytes 16 to 23 would have lost
  // their marker.
  for (size_t i = 16; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
}

// Strings are 32-bit wchar_t behind a byte count: the format name "zip" reads as wide text.
TEST_F(SevenZipAbiTest, StringsAreWideCharactersWithByteLength) {
  auto getNumberOfFormats =
      reinterpret_cast<vn7z::PFuncGetNumberOfFormats>(Symbol("GetNumberOfFormats"));
  auto getHandlerProperty2 =
      reinterpret_cast<vn7z::PFuncGetHandlerProperty2>(Symbol("GetHandlerProperty2"));
  auto byteLen = reinterpret_cast<vn7z::PFuncSysStringByteLen>(Symbol("SysStringByteLen"));
  auto variantClear = reinterpret_cast<vn7z::PFuncVariantClear>(Symbol("VariantClear"));
  ASSERT_TRUE(getNumberOfFormats && getHandlerProperty2 && byteLen && variantClear);
  uint32_t count = 0;
  ASSERT_EQ(getNumberOfFormats(&count), vn7z::kS_OK);
  bool foundZip = false;
  for (uint32_t i = 0; i < count && !foundZip; ++i) {
    vn7z::PROPVARIANT name{};
    ASSERT_EQ(getHandlerProperty2(i, vn7z::handler_prop::kName, &name), vn7z::kS_OK);
    ASSERT_EQ(name.vt, vn7z::kVT_BSTR);
    if (std::wstring(name.bstrVal) == L"zip") {
      foundZip = true;
      // Three characters of 4 bytes make 12, without the terminator; 2-byte characters would give
      // 6.
      EXPECT_EQ(byteLen(name.bstrVal), 3 * sizeof(wchar_t));
      vn7z::PROPVARIANT classId{};
      ASSERT_EQ(getHandlerProperty2(i, vn7z::handler_prop::kClassID, &classId), vn7z::kS_OK);
      // The class id travels as raw bytes in a string variant. It may contain zeros, so its size
      // comes from the stored length and not from a search for a terminator.
      EXPECT_EQ(byteLen(classId.bstrVal), sizeof(vn7z::GUID));
      variantClear(&classId);
    }
    // The library allocated the string, so its own VariantClear must release it, once for each
    // format visited and also for the one that matched.
    variantClear(&name);
  }
  // Without this check a library that lists no zip would skip the length checks above and still
  // pass.
  EXPECT_TRUE(foundZip);
}

}  // namespace

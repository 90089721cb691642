// One loaded 7-Zip codec library (7z.so, or a further codec library beside it) and what it offers:
// its archive formats with their extensions and signatures, and its codec methods.
//
// How it works. The library exports a format table (GetNumberOfFormats, GetHandlerProperty2), a
// method table (GetNumberOfMethods, GetMethodProperty) and a factory (CreateObject). Both tables
// are read once, when the object is made, and never change: one object serves every thread. The
// library's binary interface (IUnknown without a destructor slot, 32-bit wchar_t BSTRs) is the one
// Common/Vn7ZipApi.h declares; a library whose module property reports another interface type is
// refused instead of being called through a wrong layout.
//
// ForModule() keeps one object per loaded library for the process: the engine's extractor and the
// encrypted-archive inspection that both hold the same library share its tables. The object holds
// its own reference on the library, so it stays mapped as long as anyone uses the object.
#ifndef VNDLP_ENGINE_ARCHIVE_CODECLIBRARY_H_
#define VNDLP_ENGINE_ARCHIVE_CODECLIBRARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Vn7ZipApi.h"
#include "Common/VnStream.h"
#include "base/Status.h"
#include "engine/archive/ComSupport.h"

namespace vndlp::sevenzip {

// One archive format of a library.
struct FormatInfo {
  std::u16string m_strName;
  vn7z::GUID m_classId{};
  std::vector<std::u16string> m_vExtensions;
  std::vector<std::u16string> m_vAddExtensions;
  bool m_bUpdate = false;
  bool m_bKeepName = false;  // a single-file compressor whose one member keeps the archive's name
  std::string m_strStartSignature;
  std::vector<std::string> m_vSignatures;  // further signatures
  uint32_t m_uSignatureOffset = 0;
  uint32_t m_uFormatIndex = 0;

  bool HasExtension(const std::u16string& extension) const;  // without regard to case
  bool HasSignatures() const { return !m_strStartSignature.empty() || !m_vSignatures.empty(); }
  bool NameIs(std::string_view asciiName) const;
};

// One codec method of a library (offered to formats through ICompressCodecsInfo).
struct CodecInfo {
  uint32_t m_uCodecIndex = 0;
  std::u16string m_strName;
};

class CodecLibrary {
 public:
  // The process's object for the loaded library `module` (a dlopen handle the caller keeps while
  // it calls ForModule), shared by every caller that holds it. A library that cannot serve (the
  // required exports missing, another interface type, no codec and no format) answers an
  // unsupported status that says why. Thread-safe.
  static cg::Result<std::shared_ptr<const CodecLibrary>> ForModule(void* module);

  ~CodecLibrary();
  CodecLibrary(const CodecLibrary&) = delete;
  CodecLibrary& operator=(const CodecLibrary&) = delete;

  void* Module() const { return m_hModule; }
  const Runtime& GetRuntime() const { return m_runtime; }
  const std::vector<const FormatInfo*>& Formats() const { return m_vFormats; }
  const std::vector<const CodecInfo*>& Codecs() const { return m_vCodecs; }

  // Appends every extension of every format, in format order (duplicates stay).
  void GetSupportedExts(std::vector<std::u16string>* extensions) const;
  // The format named `asciiName` ("zip", "7z", ...), or null.
  const FormatInfo* FindFormat(std::string_view asciiName) const;

  // The format for `stream`: by extension (first format with that extension), or by signature
  // (the bytes at the format's signature offset; a "dmg" format also looks 512 bytes before the
  // end, where its trailer lies). Null when none fits. Leaves the stream at its start.
  const FormatInfo* ChooseFormat(C7ZipInStream* stream, bool bySignature) const;

  // Creates the IInArchive object of `format`; kCLASS_E_CLASSNOTAVAILABLE without a format.
  vn7z::HRESULT CreateArchiveObject(const FormatInfo* format, vn7z::IInArchive** archive) const;

  vn7z::HRESULT GetMethodProperty(uint32_t index, vn7z::PROPID propId,
                                  vn7z::PROPVARIANT* value) const;
  vn7z::HRESULT CreateDecoder(uint32_t index, const vn7z::GUID* iid, void** coder) const;
  vn7z::HRESULT CreateEncoder(uint32_t index, const vn7z::GUID* iid, void** coder) const;

 private:
  explicit CodecLibrary(void* module);
  bool CheckInterfaceType();
  void ReadFormats();
  void ReadCodecs();
  vn7z::HRESULT HandlerProperty(uint32_t index, vn7z::PROPID propId,
                                vn7z::PROPVARIANT* value) const;
  bool SignatureMatches(C7ZipInStream* stream, const FormatInfo& format) const;

  // The required exports are there, the library's interface type is ours, and it offers at least
  // one codec or format.
  bool m_bValid = false;
  std::string m_strInvalidReason;
  void* m_hModule;
  void* m_hOwnReference = nullptr;  // our dlopen reference on the library, released at the end
  Runtime m_runtime;
  vn7z::PFuncGetMethodProperty m_pGetMethodProperty = nullptr;
  vn7z::PFuncGetNumberOfMethods m_pGetNumberOfMethods = nullptr;
  vn7z::PFuncGetNumberOfFormats m_pGetNumberOfFormats = nullptr;
  vn7z::PFuncGetHandlerProperty m_pGetHandlerProperty = nullptr;
  vn7z::PFuncGetHandlerProperty2 m_pGetHandlerProperty2 = nullptr;
  vn7z::PFuncCreateObject m_pCreateObject = nullptr;
  vn7z::PFuncSetLargePageMode m_pSetLargePageMode = nullptr;
  vn7z::PFuncCreateCoder m_pCreateDecoder = nullptr;
  vn7z::PFuncCreateCoder m_pCreateEncoder = nullptr;
  std::vector<std::unique_ptr<FormatInfo>> m_formats;
  std::vector<std::unique_ptr<CodecInfo>> m_codecs;
  std::vector<const FormatInfo*> m_vFormats;
  std::vector<const CodecInfo*> m_vCodecs;
};

}  // namespace vndlp::sevenzip

#endif  // VNDLP_ENGINE_ARCHIVE_CODECLIBRARY_H_

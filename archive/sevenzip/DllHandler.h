// One loaded codec library (a "handler") and what it offers: its archive formats with their
// extensions and signatures, and its codec methods.
#ifndef CG_ARCHIVE_SEVENZIP_DLLHANDLER_H_
#define CG_ARCHIVE_SEVENZIP_DLLHANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Vn7ZipApi.h"
#include "Common/VnStream.h"
#include "archive/C7ZipLoader.h"
#include "archive/sevenzip/ComSupport.h"
#include "platform/Module.h"

namespace cg {

class C7ZipLoader;

// One archive format of a handler.
class C7ZipFormatInfo : public C7ZipObject {
 public:
  std::u16string m_strName;
  vn7z::GUID m_classId{};
  std::vector<std::u16string> m_vExtensions;
  std::vector<std::u16string> m_vAddExtensions;
  bool m_bUpdate = false;
  bool m_bKeepName = false;
  std::string m_strStartSignature;
  std::vector<std::string> m_vSignatures;  // further signatures
  uint32_t m_uSignatureOffset = 0;
  uint32_t m_uFormatIndex = 0;

  bool HasExtension(const std::u16string& extension) const;  // without regard to case
  bool HasSignatures() const { return !m_strStartSignature.empty() || !m_vSignatures.empty(); }
};

// One codec method of a handler (offered to formats through ICompressCodecsInfo).
class C7ZipCodecInfo : public C7ZipObject {
 public:
  uint32_t m_uCodecIndex = 0;
  std::u16string m_strName;
};

class C7ZipDllHandler : public C7ZipObject {
 public:
  // Reads the exports and the tables of `module`. When `owned`, the handler unloads the module.
  C7ZipDllHandler(C7ZipLoader* loader, platform::ModuleHandle module, bool owned);
  ~C7ZipDllHandler() override;

  // The required exports are there, the library's interface type is ours, and it offers at least
  // one codec or format.
  bool IsValid() const { return m_bValid; }
  const std::string& InvalidReason() const { return m_strInvalidReason; }
  platform::ModuleHandle Module() const { return m_hModule; }
  const sevenzip::CRuntime& Runtime() const { return m_runtime; }
  const std::vector<C7ZipFormatInfo*>& Formats() const { return m_vFormats; }
  const std::vector<C7ZipCodecInfo*>& Codecs() const { return m_vCodecs; }

  void GetSupportedExts(std::vector<std::u16string>* extensions) const;

  // The format for `stream`: by extension (first format with that extension), or by signature.
  // Null when none fits.
  const C7ZipFormatInfo* ChooseFormat(C7ZipInStream* stream, bool bySignature) const;

  // Creates the IInArchive object of `format`; kCLASS_E_CLASSNOTAVAILABLE without a format.
  vn7z::HRESULT CreateArchiveObject(const C7ZipFormatInfo* format, vn7z::IInArchive** archive) const;

  vn7z::HRESULT GetMethodProperty(uint32_t index, vn7z::PROPID propId, vn7z::PROPVARIANT* value) const;
  vn7z::HRESULT CreateDecoder(uint32_t index, const vn7z::GUID* iid, void** coder) const;
  vn7z::HRESULT CreateEncoder(uint32_t index, const vn7z::GUID* iid, void** coder) const;

 private:
  bool CheckInterfaceType();
  void ReadFormats();
  void ReadCodecs();
  vn7z::HRESULT HandlerProperty(uint32_t index, vn7z::PROPID propId, vn7z::PROPVARIANT* value) const;
  bool SignatureMatches(C7ZipInStream* stream, const C7ZipFormatInfo& format) const;

  C7ZipLoader* m_pLoader;
  bool m_bValid = false;
  std::string m_strInvalidReason;
  platform::ModuleHandle m_hModule;
  bool m_bOwned;
  sevenzip::CRuntime m_runtime;
  vn7z::PFuncGetMethodProperty m_pGetMethodProperty = nullptr;
  vn7z::PFuncGetNumberOfMethods m_pGetNumberOfMethods = nullptr;
  vn7z::PFuncGetNumberOfFormats m_pGetNumberOfFormats = nullptr;
  vn7z::PFuncGetHandlerProperty m_pGetHandlerProperty = nullptr;
  vn7z::PFuncGetHandlerProperty2 m_pGetHandlerProperty2 = nullptr;
  vn7z::PFuncCreateObject m_pCreateObject = nullptr;
  vn7z::PFuncSetLargePageMode m_pSetLargePageMode = nullptr;
  vn7z::PFuncCreateCoder m_pCreateDecoder = nullptr;
  vn7z::PFuncCreateCoder m_pCreateEncoder = nullptr;
  std::vector<C7ZipFormatInfo*> m_vFormats;  // owned by m_formats
  std::vector<C7ZipCodecInfo*> m_vCodecs;    // owned by m_codecs
  C7ZipObjectPtrArray m_formats;
  C7ZipObjectPtrArray m_codecs;
};

}  // namespace cg

#endif  // CG_ARCHIVE_SEVENZIP_DLLHANDLER_H_

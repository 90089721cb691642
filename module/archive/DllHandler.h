// One loaded codec library (a "handler") of a C7ZipLoader: the loader's view of the shared
// CodecLibrary for that library, which holds its format and codec tables once per process.
#ifndef CG_ARCHIVE_DLLHANDLER_H_
#define CG_ARCHIVE_DLLHANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "archive/C7ZipLoader.h"
#include "engine/archive/CodecLibrary.h"
#include "platform/Module.h"

namespace cg {

using C7ZipFormatInfo = vndlp::sevenzip::FormatInfo;
using C7ZipCodecInfo = vndlp::sevenzip::CodecInfo;

class C7ZipDllHandler : public C7ZipObject {
 public:
  // The library `module`. When `owned`, the handler unloads the module when it goes.
  C7ZipDllHandler(C7ZipLoader* loader, platform::ModuleHandle module, bool owned)
      : m_pLoader(loader), m_hModule(module), m_bOwned(owned) {
    auto library = vndlp::sevenzip::CodecLibrary::ForModule(module);
    if (library.ok()) {
      m_pLibrary = std::move(library).value();
    } else {
      m_strInvalidReason = library.status().message();
    }
  }
  ~C7ZipDllHandler() override {
    m_pLibrary.reset();
    if (m_bOwned) platform::FreeModule(m_hModule);
  }

  // The library can serve (its exports, interface type and tables, CodecLibrary::ForModule).
  // Everything below REQUIRES: IsValid().
  bool IsValid() const { return m_pLibrary != nullptr; }
  const std::string& InvalidReason() const { return m_strInvalidReason; }
  C7ZipLoader* Loader() const { return m_pLoader; }
  platform::ModuleHandle Module() const { return m_hModule; }
  const vndlp::sevenzip::CodecLibrary& Library() const { return *m_pLibrary; }
  const vndlp::sevenzip::Runtime& Runtime() const { return m_pLibrary->GetRuntime(); }
  const std::vector<const C7ZipFormatInfo*>& Formats() const { return m_pLibrary->Formats(); }
  void GetSupportedExts(std::vector<std::u16string>* extensions) const {
    m_pLibrary->GetSupportedExts(extensions);
  }
  const C7ZipFormatInfo* ChooseFormat(C7ZipInStream* stream, bool bySignature) const {
    return m_pLibrary->ChooseFormat(stream, bySignature);
  }

 private:
  C7ZipLoader* m_pLoader;
  platform::ModuleHandle m_hModule;
  bool m_bOwned;
  std::shared_ptr<const vndlp::sevenzip::CodecLibrary> m_pLibrary;  // null when not valid
  std::string m_strInvalidReason;
};

}  // namespace cg

#endif  // CG_ARCHIVE_DLLHANDLER_H_

/*
 * Wraps a loaded 7-Zip style module: finds its exported functions, refuses modules with an
 * unsupported interface layout, and reads its codecs and archive formats into tables. ForModule is
 * the entry: it shares one object per module handle and hands it out only when the constructor has
 * marked it valid. The tables are filled once during construction, and the const methods then read
 * them to pick a format by name, extension or signature, and to create archive handlers and coders
 * through the module's own functions. Anything created this way runs code in the module, so it has
 * to be released while the module is still mapped.
 */
#include "engine/archive/CodecLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

namespace vndlp::sevenzip {
namespace {

using vn7z::HRESULT;

// Folds only A to Z, so u'Z' (90) becomes u'z' (122). Every other unit, accented letters and
// surrogates included, passes unchanged and the result does not depend on the locale.
char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The extension texts of a format are separated by blanks ("zip z01 zipx jar").
std::vector<std::u16string> SplitAtBlanks(const std::u16string& text) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : text) {
    if (c == u' ') {
      // Leading, trailing and doubled blanks give no empty entry: "zip  z01 " yields "zip" and
      // "z01". Only the blank separates; a tab would stay inside a part.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Further signatures come as one binary string: each signature behind a one-byte length.
std::vector<std::string> SplitSignatures(const std::string& packed) {
  std::vector<std::string> signatures;
  size_t at = 0;
  while (at < packed.size()) {
    const size_t length = static_cast<unsigned char>(packed[at++]);
    // The remaining size is compared by subtraction, which cannot wrap because `at` never exceeds
    // packed.size(). With the bytes 2,'P','K',3,'a','b','c' the result is "PK" and "abc"; without
    // the final 'c', length 3 exceeds the 2 bytes left and only "PK" is kept.
    if (length == 0 || length > packed.size() - at) break;  // malformed: keep what was whole
    signatures.push_back(packed.substr(at, length));
    at += length;
  }
  return signatures;
}

// Reads `count` bytes at `offset` (from the start, or from the end when negative).
bool ReadAt(C7ZipInStream* stream, int64_t offset, uint32_t origin, size_t count,
            std::string* bytes) {
  // `origin` decides where `offset` counts from; the sign alone does not. The contents of `bytes`
  // count only when the answer is true: an error during the read leaves it at full length, padded
  // with zeros.
  bytes->assign(count, '\0');
  uint64_t position = 0;
  if (stream->Seek(offset, origin, &position) != 0) return false;
  size_t got = 0;
  // A stream may deliver fewer bytes than asked without being at its end, so reading goes on until
  // the count is reached. Only a successful read of 0 bytes is taken as the end, and the short
  // result then makes the answer false.
  while (got < count) {
    uint32_t chunk = 0;
    if (stream->Read(bytes->data() + got, static_cast<uint32_t>(count - got), &chunk) != 0)
      return false;
    if (chunk == 0) break;
    got += chunk;
  }
  bytes->resize(got);
  return got == count;
}

}  // namespace

bool FormatInfo::HasExtension(const std::u16string& extension) const {
  // A stream without an extension matches no format by extension.
  if (extension.empty()) return false;
  for (const std::u16string& own : m_vExtensions) {
    if (EqualNoCase(own, extension)) return true;
  }
  return false;
}

// Exact and case-sensitive, unlike HasExtension. The cast to unsigned char keeps a byte above 127
// from turning negative before it is compared with a 16-bit unit.
bool FormatInfo::NameIs(std::string_view asciiName) const {
  if (m_strName.size() != asciiName.size()) return false;
  for (size_t i = 0; i < asciiName.size(); ++i) {
    if (m_strName[i] != static_cast<unsigned char>(asciiName[i])) return false;
  }
  return true;
}

cg::Result<std::shared_ptr<const CodecLibrary>> CodecLibrary::ForModule(void* module) {
  // An object, not a pointer that is never freed: the module that holds this client can be
  // unloaded, and the table goes with it.
  static std::mutex lock;
  // Weak references: the table does not keep a library alive, so the last user's release destroys
  // it. The lock is held through construction too, so two threads asking for the same module
  // cannot build it twice.
  static std::map<void*, std::weak_ptr<const CodecLibrary>> shared;
  std::lock_guard<std::mutex> guard(lock);
  auto found = shared.find(module);
  if (found != shared.end()) {
    if (std::shared_ptr<const CodecLibrary> library = found->second.lock()) return library;
    // The entry has expired: its last user is gone. It is dropped here so that no dead entry
    // remains if the construction below fails.
    shared.erase(found);
  }
  std::shared_ptr<const CodecLibrary> library(new CodecLibrary(module));
  // A refused library never enters the table, so a later call for the same handle tries again from
  // the start.
  if (!library->m_bValid) return cg::Status::Unsupported(library->m_strInvalidReason);
  shared[module] = library;
  return library;
}

CodecLibrary::CodecLibrary(void* module) : m_hModule(module) {
  // With a null module every lookup yields null, so the check below refuses it with the same
  // reason as a module that lacks the required functions.
  auto symbol = [this](const char* name) {
    return m_hModule != nullptr ? dlsym(m_hModule, name) : nullptr;
  };
  m_pGetMethodProperty =
      reinterpret_cast<vn7z::PFuncGetMethodProperty>(symbol("GetMethodProperty"));
  m_pGetNumberOfMethods =
      reinterpret_cast<vn7z::PFuncGetNumberOfMethods>(symbol("GetNumberOfMethods"));
  m_pGetNumberOfFormats =
      reinterpret_cast<vn7z::PFuncGetNumberOfFormats>(symbol("GetNumberOfFormats"));
  m_pGetHandlerProperty =
      reinterpret_cast<vn7z::PFuncGetHandlerProperty>(symbol("GetHandlerProperty"));
  m_pGetHandlerProperty2 =
      reinterpret_cast<vn7z::PFuncGetHandlerProperty2>(symbol("GetHandlerProperty2"));
  m_pCreateObject = reinterpret_cast<vn7z::PFuncCreateObject>(symbol("CreateObject"));
  m_pSetLargePageMode = reinterpret_cast<vn7z::PFuncSetLargePageMode>(symbol("SetLargePageMode"));
  m_pCreateDecoder = reinterpret_cast<vn7z::PFuncCreateCoder>(symbol("CreateDecoder"));
  m_pCreateEncoder = reinterpret_cast<vn7z::PFuncCreateCoder>(symbol("CreateEncoder"));
  m_runtime.sysAllocString = reinterpret_cast<vn7z::PFuncSysAllocString>(symbol("SysAllocString"));
  m_runtime.sysFreeString = reinterpret_cast<vn7z::PFuncSysFreeString>(symbol("SysFreeString"));
  m_runtime.sysStringByteLen =
      reinterpret_cast<vn7z::PFuncSysStringByteLen>(symbol("SysStringByteLen"));
  m_runtime.variantClear = reinterpret_cast<vn7z::PFuncVariantClear>(symbol("VariantClear"));

  if (m_hModule == nullptr || m_pGetMethodProperty == nullptr || m_pGetNumberOfMethods == nullptr ||
      m_pCreateObject == nullptr) {
    m_strInvalidReason = "GetMethodProperty, GetNumberOfMethods or CreateObject missing";
    return;
  }
  // Must come before the first PropVariant, since each one is built on m_runtime and the checks
  // and readers below all use them.
  if (!m_runtime.IsComplete()) {
    m_strInvalidReason = "the library's string and variant functions are missing";
    return;
  }
  // Our own reference: the library stays mapped while this object lives, whoever loaded it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(m_pCreateObject), &info) != 0 && info.dli_fname != nullptr) {
    // RTLD_NOLOAD loads nothing: it only adds a reference to a library that is already mapped. If
    // the path cannot be resolved the handle stays null, and the destructor then has nothing to
    // close.
    m_hOwnReference = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  }
  // Has to pass before any interface of the library is called; on failure the reason is already
  // set and m_bValid is left unset.
  if (!CheckInterfaceType()) return;
  ReadCodecs();
  ReadFormats();
  // One non-empty table is enough: a module with codecs but no formats is accepted, and so is the
  // reverse.
  m_bValid = !m_vCodecs.empty() || !m_vFormats.empty();
  if (!m_bValid) m_strInvalidReason = "no codec and no format";
}

CodecLibrary::~CodecLibrary() {
  m_vFormats.clear();
  m_vCodecs.clear();
  m_formats.clear();
  m_codecs.clear();
  // Last on purpose: closing may unmap the library, so everything read from it is dropped first.
  if (m_hOwnReference != nullptr) dlclose(m_hOwnReference);
}

// Our declarations have IUnknown without a destructor slot. A library built with one (p7zip, or
// 7-Zip for Linux built the old way) says so in its module property; it is refused, since every
// call would land one or two slots off.
bool CodecLibrary::CheckInterfaceType() {
  auto getModuleProp =
      reinterpret_cast<vn7z::PFuncGetModuleProp>(dlsym(m_hModule, "GetModuleProp"));
  if (getModuleProp == nullptr) {
    m_strInvalidReason = "no GetModuleProp: the library's interface type is unknown";
    return false;
  }
  PropVariant type(m_runtime);
  uint64_t value = 0;
  // Three things must hold: the call succeeds, the value reads as an integer, and it names the
  // layout without a virtual destructor. An unreadable answer is refused just like a wrong one.
  if (getModuleProp(vn7z::module_prop::kInterfaceType, type.Out()) != vn7z::kS_OK ||
      !type.UInt64Value(&value) || value != vn7z::module_prop::kInterfaceNoVirtualDestructor) {
    m_strInvalidReason = "the library's interface type is not supported";
    return false;
  }
  return true;
}

// Prefers the function that takes a format index. The older one has no index parameter and
// describes the module's single format, so `index` is ignored there.
HRESULT CodecLibrary::HandlerProperty(uint32_t index, vn7z::PROPID propId,
                                      vn7z::PROPVARIANT* value) const {
  if (m_pGetHandlerProperty2 != nullptr) return m_pGetHandlerProperty2(index, propId, value);
  if (m_pGetHandlerProperty != nullptr) return m_pGetHandlerProperty(propId, value);
  return vn7z::kE_NOTIMPL;
}

void CodecLibrary::ReadFormats() {
  uint32_t count = 0;
  if (m_pGetNumberOfFormats != nullptr) {
    if (m_pGetNumberOfFormats(&count) != vn7z::kS_OK) return;
  } else if (m_pGetHandlerProperty != nullptr) {
    // A module without a format count but with the older property function is treated as holding
    // exactly one format.
    count = 1;
  }
  if (m_pGetHandlerProperty2 == nullptr && m_pGetHandlerProperty == nullptr) return;
  for (uint32_t index = 0; index < count; ++index) {
    PropVariant prop(m_runtime);
    // The class id is what CreateArchiveObject needs, so a format without a usable one is skipped
    // before anything is added to the lists. The properties further down are optional: when one
    // cannot be read, its field keeps its initial value.
    if (HandlerProperty(index, vn7z::handler_prop::kClassID, prop.Out()) != vn7z::kS_OK) continue;
    const std::string classId = prop.BinaryValue();
    if (classId.size() != sizeof(vn7z::GUID)) continue;  // not a 16-byte class id: skipped

    // m_formats owns the object and m_vFormats holds a plain pointer to it. The object sits behind
    // a unique_ptr, so its address stays the same while the lists grow.
    auto* format = m_formats.emplace_back(std::make_unique<FormatInfo>()).get();
    m_vFormats.push_back(format);
    std::memcpy(&format->m_classId, classId.data(), sizeof(vn7z::GUID));
    // The library's own number, which can differ from the position in m_vFormats: if format 1 of
    // 0, 1, 2 is skipped, format 2 stands at position 1 but keeps index 2.
    format->m_uFormatIndex = index;
    if (HandlerProperty(index, vn7z::handler_prop::kName, prop.Out()) == vn7z::kS_OK) {
      format->m_strName = WideToUtf16(prop.StringValue());
    }
    if (HandlerProperty(index, vn7z::handler_prop::kExtension, prop.Out()) == vn7z::kS_OK) {
      format->m_vExtensions = SplitAtBlanks(WideToUtf16(prop.StringValue()));
    }
    if (HandlerProperty(index, vn7z::handler_prop::kAddExtension, prop.Out()) == vn7z::kS_OK) {
      format->m_vAddExtensions = SplitAtBlanks(WideToUtf16(prop.StringValue()));
    }
    if (HandlerProperty(index, vn7z::handler_prop::kUpdate, prop.Out()) == vn7z::kS_OK) {
      format->m_bUpdate = prop.BoolValue();
    }
    if (format->m_bUpdate &&
        HandlerProperty(index, vn7z::handler_prop::kKeepName, prop.Out()) == vn7z::kS_OK) {
      format->m_bKeepName = prop.BoolValue();
    }
    if (HandlerProperty(index, vn7z::handler_prop::kSignature, prop.Out()) == vn7z::kS_OK) {
      format->m_strStartSignature = prop.BinaryValue();
    }
    if (HandlerProperty(index, vn7z::handler_prop::kMultiSignature, prop.Out()) == vn7z::kS_OK) {
      format->m_vSignatures = SplitSignatures(prop.BinaryValue());
    }
    uint64_t offset = 0;
    // Taken only when the property is a 32-bit unsigned value, so the narrowing below loses
    // nothing.
    if (HandlerProperty(index, vn7z::handler_prop::kSignatureOffset, prop.Out()) == vn7z::kS_OK &&
        prop.IsUInt32() && prop.UInt64Value(&offset)) {
      format->m_uSignatureOffset = static_cast<uint32_t>(offset);
    }
  }
}

void CodecLibrary::ReadCodecs() {
  uint32_t count = 0;
  // A failed count leaves the codec list empty, which does not refuse the library as long as it
  // has formats.
  if (m_pGetNumberOfMethods(&count) != vn7z::kS_OK) return;
  for (uint32_t index = 0; index < count; ++index) {
    // An entry is made even when the name cannot be read, so position i in m_vCodecs is always
    // codec i of the library. Format entries give no such guarantee.
    auto* codec = m_codecs.emplace_back(std::make_unique<CodecInfo>()).get();
    m_vCodecs.push_back(codec);
    codec->m_uCodecIndex = index;
    PropVariant prop(m_runtime);
    if (m_pGetMethodProperty(index, vn7z::method_prop::kName, prop.Out()) == vn7z::kS_OK) {
      codec->m_strName = WideToUtf16(prop.StringValue());
    }
  }
}

// Appends to what the caller passes in, without clearing it or removing duplicates; an extension
// claimed by two formats appears twice.
void CodecLibrary::GetSupportedExts(std::vector<std::u16string>* extensions) const {
  for (const FormatInfo* format : m_vFormats) {
    extensions->insert(extensions->end(), format->m_vExtensions.begin(),
                       format->m_vExtensions.end());
  }
}

const FormatInfo* CodecLibrary::FindFormat(std::string_view asciiName) const {
  for (const FormatInfo* format : m_vFormats) {
    if (format->NameIs(asciiName)) return format;
  }
  return nullptr;
}

// Moves the stream and does not restore its position; ChooseFormat rewinds afterwards. Any one
// signature is enough, and a failed or short read, as with a file smaller than the signature,
// counts as no match.
bool CodecLibrary::SignatureMatches(C7ZipInStream* stream, const FormatInfo& format) const {
  std::vector<const std::string*> signatures;
  if (!format.m_strStartSignature.empty()) signatures.push_back(&format.m_strStartSignature);
  for (const std::string& signature : format.m_vSignatures) signatures.push_back(&signature);
  const bool tail = format.HasExtension(u"dmg");  // a disk image keeps its signature in a trailer
  for (const std::string* signature : signatures) {
    std::string bytes;
    if (ReadAt(stream, format.m_uSignatureOffset, vn7z::kSeekSet, signature->size(), &bytes) &&
        bytes == *signature) {
      return true;
    }
    // The trailer is taken to be the last 512 bytes, with the signature at its very start. It is
    // tried only after the normal offset has failed.
    if (tail && ReadAt(stream, -512, vn7z::kSeekEnd, signature->size(), &bytes) &&
        bytes == *signature) {
      return true;
    }
  }
  return false;
}

const FormatInfo* CodecLibrary::ChooseFormat(C7ZipInStream* stream, bool bySignature) const {
  // Choosing by extension reads no content and leaves the stream position alone. In both modes the
  // first fitting format in the library's order wins.
  if (!bySignature) {
    const std::u16string extension = stream->GetExt();
    for (const FormatInfo* format : m_vFormats) {
      if (format->HasExtension(extension)) return format;
    }
    return nullptr;
  }
  const FormatInfo* chosen = nullptr;
  for (const FormatInfo* format : m_vFormats) {
    if (format->HasSignatures() && SignatureMatches(stream, *format)) {
      chosen = format;
      break;
    }
  }
  // Runs with or without a match, since the signature tests have left the stream at some other
  // position and the archive is to be opened from the start.
  stream->Seek(0, vn7z::kSeekSet, nullptr);
  return chosen;
}

HRESULT CodecLibrary::CreateArchiveObject(const FormatInfo* format,
                                          vn7z::IInArchive** archive) const {
  *archive = nullptr;
  if (format == nullptr) return vn7z::kCLASS_E_CLASSNOTAVAILABLE;
  return m_pCreateObject(&format->m_classId, &vn7z::kIID_IInArchive,
                         reinterpret_cast<void**>(archive));
}

HRESULT CodecLibrary::GetMethodProperty(uint32_t index, vn7z::PROPID propId,
                                        vn7z::PROPVARIANT* value) const {
  // No null check needed: the constructor refuses a library without this function.
  return m_pGetMethodProperty(index, propId, value);
}

// Codecs are created through the library's CreateDecoder / CreateEncoder, or, in libraries
// without them, through CreateObject with the method's coder class id.
HRESULT CodecLibrary::CreateDecoder(uint32_t index, const vn7z::GUID* iid, void** coder) const {
  if (m_pCreateDecoder != nullptr) return m_pCreateDecoder(index, iid, coder);
  PropVariant prop(m_runtime);
  if (m_pGetMethodProperty(index, vn7z::method_prop::kDecoder, prop.Out()) != vn7z::kS_OK)
    return vn7z::kE_FAIL;
  const std::string classId = prop.BinaryValue();
  // Success here does not mean that a coder exists. This path does not write *coder, so the caller
  // sets it to null beforehand and tests the pointer as well as the result.
  if (classId.size() != sizeof(vn7z::GUID)) return vn7z::kS_OK;  // no decoder: *coder stays null
  vn7z::GUID guid;
  std::memcpy(&guid, classId.data(), sizeof guid);
  return m_pCreateObject(&guid, iid, coder);
}

HRESULT CodecLibrary::CreateEncoder(uint32_t index, const vn7z::GUID* iid, void** coder) const {
  // Same order as CreateDecoder: the direct function first, otherwise the encoder's class id
  // through CreateObject. A method that can only decode has no encoder id and ends in success
  // without a coder.
  if (m_pCreateEncoder != nullptr) return m_pCreateEncoder(index, iid, coder);
  PropVariant prop(m_runtime);
  if (m_pGetMethodProperty(index, vn7z::method_prop::kEncoder, prop.Out()) != vn7z::kS_OK)
    return vn7z::kE_FAIL;
  const std::string classId = prop.BinaryValue();
  if (classId.size() != sizeof(vn7z::GUID)) return vn7z::kS_OK;
  vn7z::GUID guid;
  std::memcpy(&guid, classId.data(), sizeof guid);
  return m_pCreateObject(&guid, iid, coder);
}

}  // namespace vndlp::sevenzip

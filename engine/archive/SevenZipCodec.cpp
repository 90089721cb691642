#include "engine/archive/SevenZipCodec.h"

#include <dlfcn.h>
#include <glog/logging.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace vndlp::engine {

struct SevenZipLibrary::Runtime {
  vn7z::PFuncCreateObject createObject = nullptr;
  vn7z::PFuncSysAllocString sysAllocString = nullptr;
  vn7z::PFuncSysStringByteLen sysStringByteLen = nullptr;
  vn7z::PFuncVariantClear variantClear = nullptr;
};

namespace {

using vn7z::GUID;
using vn7z::HRESULT;
using Runtime = SevenZipLibrary::Runtime;

constexpr uint64_t kMaxStartSearch = 1 << 16;

class PropVariant {
 public:
  explicit PropVariant(const Runtime& runtime) : m_runtime(runtime) { m_value = {}; }
  ~PropVariant() { Clear(); }
  vn7z::PROPVARIANT* Out() {
    Clear();
    return &m_value;
  }
  void Clear() {
    if (m_value.vt != vn7z::kVT_EMPTY) m_runtime.variantClear(&m_value);
    m_value = {};
  }
  std::string Bytes() const {
    if (m_value.vt != vn7z::kVT_BSTR || m_value.bstrVal == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(m_value.bstrVal), m_runtime.sysStringByteLen(m_value.bstrVal));
  }
  std::wstring Wide() const {
    const std::string bytes = Bytes();
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }
  bool Bool() const { return m_value.vt == vn7z::kVT_BOOL && m_value.boolVal != 0; }
  uint64_t UInt() const {
    return m_value.vt == vn7z::kVT_UI4 ? m_value.ulVal : m_value.vt == vn7z::kVT_UI8 ? m_value.uhVal : 0;
  }

 private:
  const Runtime& m_runtime;
  vn7z::PROPVARIANT m_value;
};

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) {
    const auto cp = static_cast<uint32_t>(c);
    utf8::append(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? cp : 0xFFFDu, std::back_inserter(out));
  }
  return out;
}

std::u16string WideToAsciiUtf16(const std::wstring& wide) {
  std::u16string out;
  for (wchar_t c : wide) out.push_back(static_cast<char16_t>(c <= 0xFFFF ? c : 0xFFFD));
  return out;
}

// Reference counting for the objects we hand to the library.
template <class Derived>
class RefCounted {
 public:
  uint32_t AddRefImpl() { return ++m_uRefs; }
  uint32_t ReleaseImpl() {
    const uint32_t left = --m_uRefs;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<uint32_t> m_uRefs{1};
};

template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <class T>
using ComRef = std::unique_ptr<T, Releaser<T>>;

class MemoryInStream final : public vn7z::IInStream, public RefCounted<MemoryInStream> {
 public:
  explicit MemoryInStream(std::string_view bytes) : m_bytes(bytes) {}
  ~MemoryInStream() = default;
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialInStream || iid == vn7z::kIID_IInStream) {
      *object = static_cast<vn7z::IInStream*>(this);
      AddRef();
      return vn7z::kS_OK;
    }
    return vn7z::kE_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
    const uint64_t left = m_uPos < m_bytes.size() ? m_bytes.size() - m_uPos : 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, left));
    if (count > 0) std::memcpy(data, m_bytes.data() + m_uPos, count);
    m_uPos += count;
    if (processed != nullptr) *processed = count;
    return vn7z::kS_OK;
  }
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) override {
    const int64_t base = origin == vn7z::kSeekSet ? 0
                         : origin == vn7z::kSeekCur ? static_cast<int64_t>(m_uPos)
                         : origin == vn7z::kSeekEnd ? static_cast<int64_t>(m_bytes.size())
                                                    : -1;
    if (base < 0 || base + offset < 0) return vn7z::kE_INVALIDARG;
    m_uPos = static_cast<uint64_t>(base + offset);
    if (position != nullptr) *position = m_uPos;
    return vn7z::kS_OK;
  }

 private:
  std::string_view m_bytes;
  uint64_t m_uPos = 0;
};

// Answers password requests (open and extract) with the scan's password, "needed" without one.
class PasswordSource {
 public:
  PasswordSource(const Runtime& runtime, const std::string& password) : m_runtime(runtime) {
    try {
      utf8::utf8to32(password.begin(), password.end(), std::back_inserter(m_strPassword));
    } catch (const utf8::exception&) {
      m_strPassword.clear();
    }
  }
  ~PasswordSource() {
    volatile wchar_t* p = m_strPassword.data();
    for (size_t i = 0; i < m_strPassword.size(); ++i) p[i] = 0;
  }
  HRESULT Answer(vn7z::BSTR* password) {
    m_bAsked = true;
    *password = nullptr;
    if (m_strPassword.empty()) return vn7z::kE_NEEDPASSWORD;
    *password = m_runtime.sysAllocString(m_strPassword.c_str());
    return *password != nullptr ? vn7z::kS_OK : vn7z::kE_OUTOFMEMORY;
  }
  bool Asked() const { return m_bAsked; }

 private:
  const Runtime& m_runtime;
  std::wstring m_strPassword;
  bool m_bAsked = false;
};

class OpenCallback final : public vn7z::IArchiveOpenCallback,
                           public vn7z::ICryptoGetTextPassword,
                           public RefCounted<OpenCallback> {
 public:
  explicit OpenCallback(PasswordSource* password) : m_pPassword(password) {}
  ~OpenCallback() = default;
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_IArchiveOpenCallback) {
      *object = static_cast<vn7z::IArchiveOpenCallback*>(this);
    } else if (iid == vn7z::kIID_ICryptoGetTextPassword) {
      *object = static_cast<vn7z::ICryptoGetTextPassword*>(this);
    } else {
      return vn7z::kE_NOINTERFACE;
    }
    AddRef();
    return vn7z::kS_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return vn7z::kS_OK; }
  HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return vn7z::kS_OK; }
  HRESULT CryptoGetTextPassword(vn7z::BSTR* password) override { return m_pPassword->Answer(password); }

 private:
  PasswordSource* m_pPassword;
};

// Collects a member up to the cap: the bytes that still fit are kept, then the extraction stops.
class CappedOutStream final : public vn7z::ISequentialOutStream, public RefCounted<CappedOutStream> {
 public:
  CappedOutStream(std::string* bytes, uint64_t cap, bool* overCap) : m_pBytes(bytes), m_uCap(cap), m_pOverCap(overCap) {}
  ~CappedOutStream() = default;
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialOutStream) {
      *object = static_cast<vn7z::ISequentialOutStream*>(this);
      AddRef();
      return vn7z::kS_OK;
    }
    return vn7z::kE_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
    if (processed != nullptr) *processed = 0;
    if (m_pBytes->size() + size > m_uCap) {
      const uint64_t room = m_uCap > m_pBytes->size() ? m_uCap - m_pBytes->size() : 0;
      m_pBytes->append(static_cast<const char*>(data), static_cast<size_t>(room));
      *m_pOverCap = true;
      return vn7z::kE_ABORT;
    }
    m_pBytes->append(static_cast<const char*>(data), size);
    if (processed != nullptr) *processed = size;
    return vn7z::kS_OK;
  }

 private:
  std::string* m_pBytes;
  uint64_t m_uCap;
  bool* m_pOverCap;
};

class ExtractCallback final : public vn7z::IArchiveExtractCallback,
                              public vn7z::ICryptoGetTextPassword,
                              public RefCounted<ExtractCallback> {
 public:
  ExtractCallback(PasswordSource* password, std::string* bytes, uint64_t cap)
      : m_pPassword(password), m_pBytes(bytes), m_uCap(cap) {}
  ~ExtractCallback() = default;
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_IProgress || iid == vn7z::kIID_IArchiveExtractCallback) {
      *object = static_cast<vn7z::IArchiveExtractCallback*>(this);
    } else if (iid == vn7z::kIID_ICryptoGetTextPassword) {
      *object = static_cast<vn7z::ICryptoGetTextPassword*>(this);
    } else {
      return vn7z::kE_NOINTERFACE;
    }
    AddRef();
    return vn7z::kS_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SetTotal(uint64_t) override { return vn7z::kS_OK; }
  HRESULT SetCompleted(const uint64_t*) override { return vn7z::kS_OK; }
  HRESULT GetStream(uint32_t, vn7z::ISequentialOutStream** out, int32_t mode) override {
    *out = nullptr;
    if (mode == vn7z::kAskExtract) *out = new CappedOutStream(m_pBytes, m_uCap, &m_bOverCap);
    return vn7z::kS_OK;
  }
  HRESULT PrepareOperation(int32_t) override { return vn7z::kS_OK; }
  HRESULT SetOperationResult(int32_t result) override {
    m_iResult = result;
    return vn7z::kS_OK;
  }
  HRESULT CryptoGetTextPassword(vn7z::BSTR* password) override { return m_pPassword->Answer(password); }

  bool OverCap() const { return m_bOverCap; }
  int32_t Result() const { return m_iResult; }

 private:
  PasswordSource* m_pPassword;
  std::string* m_pBytes;
  uint64_t m_uCap;
  bool m_bOverCap = false;
  int32_t m_iResult = -1;
};

std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SevenZipLibrary::Instance), &info) != 0 && info.dli_fname != nullptr) {
    std::string own = info.dli_fname;
    const size_t slash = own.find_last_of('/');
    if (slash != std::string::npos) return own.substr(0, slash) + "/x86/7z.so";
  }
  return {};
}

}  // namespace

// Members go in reverse: the archive first, then the stream it reads, then the password.
struct SevenZipArchive::Impl {
  const Runtime* runtime = nullptr;
  std::unique_ptr<PasswordSource> password;
  ComRef<MemoryInStream> stream;
  ComRef<vn7z::IInArchive> archive;
};

SevenZipArchive::~SevenZipArchive() {
  if (m_pImpl && m_pImpl->archive) m_pImpl->archive->Close();
}

ExtractStatus SevenZipArchive::Extract(uint32_t index, uint64_t cap, std::string* bytes) {
  bytes->clear();
  if (index >= m_vMembers.size()) return ExtractStatus::kFailed;
  ComRef<ExtractCallback> callback(new ExtractCallback(m_pImpl->password.get(), bytes, cap));
  const HRESULT result = m_pImpl->archive->Extract(&index, 1, 0, callback.get());
  if (callback->OverCap()) return ExtractStatus::kOverCap;
  if (result != vn7z::kS_OK) return ExtractStatus::kFailed;
  return callback->Result() == vn7z::kOpResultOk ? ExtractStatus::kOk : ExtractStatus::kWrongPasswordOrDamaged;
}

const SevenZipLibrary& SevenZipLibrary::Instance() {
  static const SevenZipLibrary* library = new SevenZipLibrary();  // lives with the process
  return *library;
}

SevenZipLibrary::SevenZipLibrary() : m_pRuntime(std::make_unique<Runtime>()) {
  const std::string candidates[] = {LibraryPath(), "/usr/lib/p7zip/7z.so"};
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    auto getModuleProp = reinterpret_cast<vn7z::PFuncGetModuleProp>(dlsym(module, "GetModuleProp"));
    auto getNumberOfFormats = reinterpret_cast<vn7z::PFuncGetNumberOfFormats>(dlsym(module, "GetNumberOfFormats"));
    auto getHandlerProperty2 = reinterpret_cast<vn7z::PFuncGetHandlerProperty2>(dlsym(module, "GetHandlerProperty2"));
    Runtime runtime;
    runtime.createObject = reinterpret_cast<vn7z::PFuncCreateObject>(dlsym(module, "CreateObject"));
    runtime.sysAllocString = reinterpret_cast<vn7z::PFuncSysAllocString>(dlsym(module, "SysAllocString"));
    runtime.sysStringByteLen = reinterpret_cast<vn7z::PFuncSysStringByteLen>(dlsym(module, "SysStringByteLen"));
    runtime.variantClear = reinterpret_cast<vn7z::PFuncVariantClear>(dlsym(module, "VariantClear"));
    bool usable = getModuleProp && getNumberOfFormats && getHandlerProperty2 && runtime.createObject &&
                  runtime.sysAllocString && runtime.sysStringByteLen && runtime.variantClear;
    if (usable) {
      vn7z::PROPVARIANT type{};
      usable = getModuleProp(vn7z::module_prop::kInterfaceType, &type) == vn7z::kS_OK &&
               type.vt == vn7z::kVT_UI4 && type.ulVal == vn7z::module_prop::kInterfaceNoVirtualDestructor;
    }
    if (!usable) {
      LOG(WARNING) << "the codec library " << path << " has another interface layout; not used";
      dlclose(module);
      continue;
    }
    m_hModule = module;
    *m_pRuntime = runtime;
    uint32_t count = 0;
    if (getNumberOfFormats(&count) != vn7z::kS_OK) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PropVariant prop(*m_pRuntime);
      if (getHandlerProperty2(i, vn7z::handler_prop::kClassID, prop.Out()) != vn7z::kS_OK) continue;
      const std::string classId = prop.Bytes();
      if (classId.size() != sizeof(GUID)) continue;
      SevenZipFormat format;
      std::memcpy(&format.classId, classId.data(), sizeof(GUID));
      if (getHandlerProperty2(i, vn7z::handler_prop::kName, prop.Out()) == vn7z::kS_OK) {
        format.name = WideToUtf8(prop.Wide());
      }
      if (getHandlerProperty2(i, vn7z::handler_prop::kExtension, prop.Out()) == vn7z::kS_OK) {
        std::u16string part;
        for (char16_t c : WideToAsciiUtf16(prop.Wide()) + u" ") {
          if (c != u' ') {
            part.push_back(c);
          } else if (!part.empty()) {
            format.extensions.push_back(part);
            part.clear();
          }
        }
      }
      bool update = false;
      if (getHandlerProperty2(i, vn7z::handler_prop::kUpdate, prop.Out()) == vn7z::kS_OK) update = prop.Bool();
      if (update && getHandlerProperty2(i, vn7z::handler_prop::kKeepName, prop.Out()) == vn7z::kS_OK) {
        format.keepName = prop.Bool();
      }
      m_vFormats.push_back(std::move(format));
    }
    return;
  }
  LOG(WARNING) << "no usable 7-Zip codec library: archives are scanned as they are";
}

std::vector<std::u16string> SevenZipLibrary::Extensions() const {
  std::vector<std::u16string> all;
  for (const SevenZipFormat& format : m_vFormats) all.insert(all.end(), format.extensions.begin(), format.extensions.end());
  return all;
}

const SevenZipFormat* SevenZipLibrary::FindFormat(std::string_view name) const {
  for (const SevenZipFormat& format : m_vFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

OpenStatus SevenZipLibrary::Open(std::string_view bytes, const SevenZipFormat& format, const std::string& password,
                                 std::unique_ptr<SevenZipArchive>* archive) const {
  archive->reset();
  if (!Loaded()) return OpenStatus::kNoLibrary;
  auto impl = std::make_unique<SevenZipArchive::Impl>();
  impl->runtime = m_pRuntime.get();
  impl->password = std::make_unique<PasswordSource>(*m_pRuntime, password);
  vn7z::IInArchive* raw = nullptr;
  if (m_pRuntime->createObject(&format.classId, &vn7z::kIID_IInArchive, reinterpret_cast<void**>(&raw)) !=
          vn7z::kS_OK ||
      raw == nullptr) {
    return OpenStatus::kNoFormat;
  }
  impl->archive.reset(raw);
  impl->stream.reset(new MemoryInStream(bytes));
  ComRef<OpenCallback> callback(new OpenCallback(impl->password.get()));
  const uint64_t maxStart = kMaxStartSearch;
  if (impl->archive->Open(impl->stream.get(), &maxStart, callback.get()) != vn7z::kS_OK) {
    impl->archive->Close();
    return impl->password->Asked() ? OpenStatus::kNeedPassword : OpenStatus::kFailed;
  }
  std::unique_ptr<SevenZipArchive> opened(new SevenZipArchive());
  uint32_t count = 0;
  if (impl->archive->GetNumberOfItems(&count) != vn7z::kS_OK) count = 0;
  PropVariant prop(*m_pRuntime);
  for (uint32_t i = 0; i < count; ++i) {
    SevenZipMember member;
    if (impl->archive->GetProperty(i, vn7z::item_prop::kPath, prop.Out()) == vn7z::kS_OK) {
      member.path = WideToUtf8(prop.Wide());
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kSize, prop.Out()) == vn7z::kS_OK) member.size = prop.UInt();
    if (impl->archive->GetProperty(i, vn7z::item_prop::kPackSize, prop.Out()) == vn7z::kS_OK) {
      member.packSize = prop.UInt();
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kIsDir, prop.Out()) == vn7z::kS_OK) member.isDir = prop.Bool();
    if (impl->archive->GetProperty(i, vn7z::item_prop::kEncrypted, prop.Out()) == vn7z::kS_OK) {
      member.encrypted = prop.Bool();
    }
    opened->m_vMembers.push_back(std::move(member));
  }
  opened->m_pImpl = std::move(impl);
  *archive = std::move(opened);
  return OpenStatus::kOk;
}

}  // namespace vndlp::engine

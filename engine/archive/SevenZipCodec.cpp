#include "engine/archive/SevenZipCodec.h"
#include "engine/config/EngineLog.h"

#include <dlfcn.h>
#include <utf8.h>

#include <iterator>
#include <mutex>

#include "engine/archive/ComObjects.h"
#include "engine/archive/MemoryStreams.h"

namespace vndlp::engine {
namespace {

using sevenzip::ComPtr;
using vn7z::HRESULT;

constexpr uint64_t kMaxStartSearch = 1 << 16;

std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SevenZipLibrary::Instance), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string own = info.dli_fname;
    const size_t slash = own.find_last_of('/');
    if (slash != std::string::npos) return own.substr(0, slash) + "/x86/7z.so";
  }
  return {};
}

// The scan's password as the library's callbacks take it; text that is not UTF-8 is no password.
std::u16string PasswordText(const std::string& password) {
  std::u16string text;
  try {
    utf8::utf8to16(password.begin(), password.end(), std::back_inserter(text));
  } catch (const utf8::exception&) {
    sevenzip::WipeString(&text);
  }
  return text;
}

// Closed zip handlers, kept for the next zip to open: making one asks the system for its
// processor count and memory (settings of its encoder), and every document package is a zip.
// The handler's Open starts with a Close, so a kept handler holds nothing of the archive before.
class ZipHandlerPool {
 public:
  static constexpr size_t kMaxIdle = 64;

  // A kept handler (one reference, handed to the caller), or null.
  vn7z::IInArchive* Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vIdle.empty()) return nullptr;
    vn7z::IInArchive* handler = m_vIdle.back();
    m_vIdle.pop_back();
    return handler;
  }

  // Keeps a closed handler (takes over its reference), or releases it when enough are kept.
  void Keep(vn7z::IInArchive* handler) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_vIdle.size() < kMaxIdle) {
        m_vIdle.push_back(handler);
        return;
      }
    }
    handler->Release();
  }

 private:
  std::mutex m_mutex;
  std::vector<vn7z::IInArchive*> m_vIdle;
};

// Lives with the process, as the library it holds handlers of (never unloaded).
ZipHandlerPool& ZipHandlers() {
  static ZipHandlerPool* pool = new ZipHandlerPool();
  return *pool;
}

}  // namespace

// Members go in reverse: the archive first, then the stream it reads, then the password.
struct SevenZipArchive::Impl {
  const sevenzip::CodecLibrary* library = nullptr;
  std::u16string password;
  std::unique_ptr<sevenzip::MemoryInStream> bytes;
  ComPtr<sevenzip::InStreamWrapper> stream;
  ComPtr<vn7z::IInArchive> archive;
  bool pooled = false;  // a zip handler, kept for reuse once closed

  ~Impl() {
    if (pooled && archive) ZipHandlers().Keep(archive.Detach());
    archive.Reset();
    stream.Reset();
    sevenzip::WipeString(&password);
  }
};

SevenZipArchive::~SevenZipArchive() {
  if (m_pImpl && m_pImpl->archive) m_pImpl->archive->Close();
}

ExtractStatus SevenZipArchive::Extract(uint32_t index, uint64_t cap, std::string* bytes) {
  bytes->clear();
  if (index >= m_vMembers.size()) return ExtractStatus::kFailed;
  sevenzip::MemoryOutStream out(cap, bytes);
  ComPtr<sevenzip::ExtractCallback> callback(
      new sevenzip::ExtractCallback(m_pImpl->library->GetRuntime(), &out, m_pImpl->password));
  const HRESULT result = m_pImpl->archive->Extract(&index, 1, 0, callback.Get());
  if (out.OverCap()) return ExtractStatus::kOverCap;
  if (result != vn7z::kS_OK) return ExtractStatus::kFailed;
  return callback->OperationResult() == vn7z::kOpResultOk ? ExtractStatus::kOk
                                                          : ExtractStatus::kWrongPasswordOrDamaged;
}

const SevenZipLibrary& SevenZipLibrary::Instance() {
  static const SevenZipLibrary* library = new SevenZipLibrary();  // lives with the process
  return *library;
}

SevenZipLibrary::SevenZipLibrary() {
  const std::string candidates[] = {LibraryPath(), "/usr/lib/p7zip/7z.so"};
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    cg::Result<std::shared_ptr<const sevenzip::CodecLibrary>> library =
        sevenzip::CodecLibrary::ForModule(module);
    if (!library.ok()) {
      dlclose(module);
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
          << "the codec library " << path << " has another interface layout; not used";
      continue;
    }
    m_pLibrary = std::move(library).value();
    return;
  }
  vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
      << "no usable 7-Zip codec library: archives are scanned as they are";
}

std::vector<std::u16string> SevenZipLibrary::Extensions() const {
  std::vector<std::u16string> all;
  if (m_pLibrary) m_pLibrary->GetSupportedExts(&all);
  return all;
}

const SevenZipFormat* SevenZipLibrary::FindFormat(std::string_view name) const {
  return m_pLibrary ? m_pLibrary->FindFormat(name) : nullptr;
}

OpenStatus SevenZipLibrary::Open(std::string_view bytes, const SevenZipFormat& format,
                                 const std::string& password,
                                 std::unique_ptr<SevenZipArchive>* archive) const {
  archive->reset();
  if (!Loaded()) return OpenStatus::kNoLibrary;
  const sevenzip::Runtime& runtime = m_pLibrary->GetRuntime();
  auto impl = std::make_unique<SevenZipArchive::Impl>();
  impl->library = m_pLibrary.get();
  impl->password = PasswordText(password);
  vn7z::IInArchive* raw = nullptr;
  impl->pooled = &format == FindFormat("zip");
  if (impl->pooled) raw = ZipHandlers().Take();
  if (raw == nullptr &&
      (m_pLibrary->CreateArchiveObject(&format, &raw) != vn7z::kS_OK || raw == nullptr)) {
    return OpenStatus::kNoFormat;
  }
  impl->archive = ComPtr<vn7z::IInArchive>(raw);
  impl->bytes = sevenzip::MemoryInStream::View(bytes, std::u16string());
  impl->stream =
      ComPtr<sevenzip::InStreamWrapper>(new sevenzip::InStreamWrapper(impl->bytes.get()));
  ComPtr<sevenzip::OpenCallback> callback(new sevenzip::OpenCallback(runtime, impl->password));
  const uint64_t maxStart = kMaxStartSearch;
  if (impl->archive->Open(impl->stream.Get(), &maxStart, callback.Get()) != vn7z::kS_OK) {
    impl->archive->Close();
    return callback->PasswordWasAsked() ? OpenStatus::kNeedPassword : OpenStatus::kFailed;
  }
  std::unique_ptr<SevenZipArchive> opened(new SevenZipArchive());
  uint32_t count = 0;
  if (impl->archive->GetNumberOfItems(&count) != vn7z::kS_OK) count = 0;
  sevenzip::PropVariant prop(runtime);
  for (uint32_t i = 0; i < count; ++i) {
    SevenZipMember member;
    uint64_t value = 0;
    if (impl->archive->GetProperty(i, vn7z::item_prop::kPath, prop.Out()) == vn7z::kS_OK) {
      member.path = sevenzip::WideToUtf8(prop.StringValue());
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kSize, prop.Out()) == vn7z::kS_OK &&
        prop.UInt64Value(&value)) {
      member.size = value;
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kPackSize, prop.Out()) == vn7z::kS_OK &&
        prop.UInt64Value(&value)) {
      member.packSize = value;
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kIsDir, prop.Out()) == vn7z::kS_OK) {
      member.isDir = prop.BoolValue();
    }
    if (impl->archive->GetProperty(i, vn7z::item_prop::kEncrypted, prop.Out()) == vn7z::kS_OK) {
      member.encrypted = prop.BoolValue();
    }
    opened->m_vMembers.push_back(std::move(member));
  }
  opened->m_pImpl = std::move(impl);
  *archive = std::move(opened);
  return OpenStatus::kOk;
}

}  // namespace vndlp::engine

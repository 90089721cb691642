/*
 * Opens archives through 7z.so and the codec libraries beside it, and looks inside a compressed
 * single file for the archive it wraps. Initialize must succeed first: it fills the ordered
 * handler list that OpenArchive tries one by one. OpenWithHandler opens a stream as one format and
 * passes the result to OpenMainSubfile, which may call OpenWithHandler again for a member, one
 * depth further down. Opened archives borrow their handler and the caller's stream, so the loader
 * and that stream must outlive them.
 */
#include "archive/C7ZipLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "archive/DllHandler.h"
#include "engine/archive/ComObjects.h"
#include "engine/archive/MemoryStreams.h"
#include "platform/Paths.h"

namespace cg {
namespace {

using vndlp::sevenzip::ComPtr;
using vndlp::sevenzip::MemoryInStream;
using vndlp::sevenzip::MemoryOutStream;
namespace sevenzip = vndlp::sevenzip;
using vn7z::HRESULT;

constexpr uint64_t kMaxStartSearch = 4194304;        // bytes a format may skip to find its start
// 64 MiB, 67108864 bytes; it also bounds a member that is extracted into memory.
constexpr uint64_t kMaxSubArchiveBytes = 64u << 20;  // a sequential inner stream read into memory
// The caller's stream is opened at depth 0. With a .tar.gz the gzip archive is at depth 0 and the
// tar at depth 1; an archive at depth 4 is answered as it is, without a look for a main member.
constexpr int kMaxSubArchiveDepth = 4;

// A C7ZipInStream over a seekable stream the library handed out (an inner archive in place).
class C7ZipLibraryInStream final : public C7ZipInStream {
 public:
  C7ZipLibraryInStream(ComPtr<vn7z::IInStream> stream, std::u16string extension)
      : m_pStream(std::move(stream)), m_strExtension(std::move(extension)) {}
  std::u16string GetExt() const override { return m_strExtension; }
  // The byte count is stored even when the read fails. Any result other than kS_OK becomes -1.
  int Read(void* data, uint32_t size, uint32_t* processedSize) override {
    uint32_t got = 0;
    const HRESULT result = m_pStream->Read(data, size, &got);
    if (processedSize != nullptr) *processedSize = got;
    return result == vn7z::kS_OK ? 0 : -1;
  }
  int Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
    uint64_t position = 0;
    const HRESULT result = m_pStream->Seek(offset, origin, &position);
    if (newPosition != nullptr) *newPosition = position;
    return result == vn7z::kS_OK ? 0 : -1;
  }
  // The size is the position at the end of the stream, so the old position is noted first and
  // restored afterwards; without that the next Read would start at the end.
  int GetSize(uint64_t* size) override {
    uint64_t here = 0;
    if (m_pStream->Seek(0, vn7z::kSeekCur, &here) != vn7z::kS_OK ||
        m_pStream->Seek(0, vn7z::kSeekEnd, size) != vn7z::kS_OK) {
      return -1;
    }
    return m_pStream->Seek(static_cast<int64_t>(here), vn7z::kSeekSet, nullptr) == vn7z::kS_OK ? 0
                                                                                               : -1;
  }

 private:
  ComPtr<vn7z::IInStream> m_pStream;
  std::u16string m_strExtension;
};

// The text after the last dot of the last path part: "a/b.tar.gz" gives "gz". In "docs.v1/readme"
// the dot at 4 lies before the slash at 7 and belongs to a folder, so the answer is empty. A name
// that ends in a dot gives the empty text too.
std::u16string ExtensionOf(const std::u16string& name) {
  const size_t slash = name.find_last_of(u"/\\");
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
    return std::u16string();
  return name.substr(dot + 1);
}

// The password test comes before the other failures because an encrypted archive may fail to open
// with a general error; `needPassword` then carries the real cause.
int ErrorCodeOf(HRESULT result, bool needPassword) {
  if (result == vn7z::kS_OK) return k7ZipNoError;
  if (needPassword || result == vn7z::kE_NEEDPASSWORD) return k7ZipNeedPassword;
  if (result == vn7z::kCLASS_E_CLASSNOTAVAILABLE) return k7ZipNoFormat;
  return k7ZipOtherError;
}

class C7ZipArchiveImpl;

// One member, known by its index. Its properties are asked of the library at each call, so after
// the owner's Close they answer empty, 0 or false. The item itself stays in the owner's m_items,
// and its pointer must not be used once the owner is destroyed.
class C7ZipArchiveItemImpl final : public C7ZipArchiveItem {
 public:
  C7ZipArchiveItemImpl(C7ZipArchiveImpl* owner, uint32_t index)
      : m_pOwner(owner), m_uIndex(index) {}
  ~C7ZipArchiveItemImpl() override { sevenzip::WipeString(&m_strPassword); }

  std::u16string GetFullPath() const override;
  uint64_t GetSize() const override;
  bool IsDir() const override;
  bool IsEncrypted() const override;
  uint32_t GetArchiveIndex() const override { return m_uIndex; }
  void SetItemPassword(const std::u16string& password) override {
    // Wiped before the assignment, which could free the old buffer, or overwrite just its first
    // part, and leave the old password in memory.
    sevenzip::WipeString(&m_strPassword);
    m_strPassword = password;
  }
  const std::u16string& GetItemPassword() const override { return m_strPassword; }

 private:
  C7ZipArchiveImpl* m_pOwner;
  uint32_t m_uIndex;
  std::u16string m_strPassword;
};

// An opened archive. An inner archive also holds what it reads through (the outer archive and the
// stream over its member), released after the archive itself.
class C7ZipArchiveImpl final : public C7ZipArchive {
 public:
  C7ZipArchiveImpl(const C7ZipDllHandler* handler, ComPtr<vn7z::IInArchive> archive,
                   std::u16string formatName)
      : m_pHandler(handler),
        m_pArchive(std::move(archive)),
        m_strFormatName(std::move(formatName)) {
    uint32_t count = 0;
    // When the count cannot be read the archive counts as empty, and GetItemInfo then refuses
    // every index.
    if (m_pArchive->GetNumberOfItems(&count) != vn7z::kS_OK) count = 0;
    for (uint32_t i = 0; i < count; ++i) m_items.push_back(new C7ZipArchiveItemImpl(this, i));
  }
  ~C7ZipArchiveImpl() override {
    // Needed here because members are destroyed in reverse order of declaration: without this call
    // the outer archive and the inner stream would go while m_pArchive still reads through them.
    Close();
    sevenzip::WipeString(&m_strPassword);
  }

  bool GetItemCount(uint32_t* count) override {
    if (count == nullptr) return false;
    *count = static_cast<uint32_t>(m_items.size());
    return true;
  }
  // The item is lent, not given: the archive keeps it in m_items and the caller must not delete
  // it.
  bool GetItemInfo(uint32_t index, C7ZipArchiveItem** item) override {
    if (item == nullptr || index >= m_items.size()) return false;
    *item = static_cast<C7ZipArchiveItem*>(m_items[index]);
    return true;
  }
  bool Extract(const C7ZipArchiveItem* item, C7ZipOutStream* stream) override;
  // The library archive goes first since it reads through the inner stream, and that stream may in
  // turn read from the outer archive. A second call finds the pointers empty and does nothing.
  void Close() override {
    if (m_pArchive) {
      m_pArchive->Close();
      m_pArchive.Reset();
    }
    m_innerStream.reset();
    m_outerArchive.reset();
  }
  void SetArchivePassword(const std::u16string& password) override {
    sevenzip::WipeString(&m_strPassword);
    m_strPassword = password;
  }
  bool IsPasswordSet() const override { return !m_strPassword.empty(); }
  std::u16string GetFormatName() const override { return m_strFormatName; }

  // The inner archive keeps the outer one and its stream alive.
  void KeepAlive(std::unique_ptr<C7ZipArchive> outer, std::unique_ptr<C7ZipInStream> stream) {
    m_outerArchive = std::move(outer);
    m_innerStream = std::move(stream);
  }

  // Null after Close; the item methods test for that.
  vn7z::IInArchive* Raw() const { return m_pArchive.Get(); }
  const sevenzip::Runtime& Runtime() const { return m_pHandler->Runtime(); }

 private:
  const C7ZipDllHandler* m_pHandler;
  ComPtr<vn7z::IInArchive> m_pArchive;
  std::u16string m_strFormatName;
  C7ZipObjectPtrArray m_items;
  std::u16string m_strPassword;
  // Declared after m_pArchive so that they go after it; released explicitly in Close as well.
  std::unique_ptr<C7ZipInStream> m_innerStream;
  std::unique_ptr<C7ZipArchive> m_outerArchive;
};

std::u16string C7ZipArchiveItemImpl::GetFullPath() const {
  vn7z::IInArchive* archive = m_pOwner->Raw();
  if (archive == nullptr) return std::u16string();
  sevenzip::PropVariant prop(m_pOwner->Runtime());
  if (archive->GetProperty(m_uIndex, vn7z::item_prop::kPath, prop.Out()) != vn7z::kS_OK)
    return std::u16string();
  // The library's strings are made of wchar_t, which has 4 bytes on Linux, hence the conversion.
  return sevenzip::WideToUtf16(prop.StringValue());
}

// 0 can mean an empty member as well as a size that the format does not state or that could not be
// read.
uint64_t C7ZipArchiveItemImpl::GetSize() const {
  vn7z::IInArchive* archive = m_pOwner->Raw();
  if (archive == nullptr) return 0;
  sevenzip::PropVariant prop(m_pOwner->Runtime());
  uint64_t size = 0;
  if (archive->GetProperty(m_uIndex, vn7z::item_prop::kSize, prop.Out()) != vn7z::kS_OK ||
      !prop.UInt64Value(&size)) {
    return 0;
  }
  return size;
}

bool C7ZipArchiveItemImpl::IsDir() const {
  vn7z::IInArchive* archive = m_pOwner->Raw();
  if (archive == nullptr) return false;
  sevenzip::PropVariant prop(m_pOwner->Runtime());
  return archive->GetProperty(m_uIndex, vn7z::item_prop::kIsDir, prop.Out()) == vn7z::kS_OK &&
         prop.BoolValue();
}

// False also when the property cannot be read, so it does not prove that a member opens without a
// password.
bool C7ZipArchiveItemImpl::IsEncrypted() const {
  vn7z::IInArchive* archive = m_pOwner->Raw();
  if (archive == nullptr) return false;
  sevenzip::PropVariant prop(m_pOwner->Runtime());
  return archive->GetProperty(m_uIndex, vn7z::item_prop::kEncrypted, prop.Out()) == vn7z::kS_OK &&
         prop.BoolValue();
}

// Only the index is taken from `item`, so the item must come from this archive; an item of another
// one would select whatever member has the same number here.
bool C7ZipArchiveImpl::Extract(const C7ZipArchiveItem* item, C7ZipOutStream* stream) {
  if (!m_pArchive || item == nullptr || stream == nullptr) return false;
  const uint32_t index = item->GetArchiveIndex();
  if (index >= m_items.size()) return false;
  // The archive's password wins; the item's own is used only when the archive has none.
  const std::u16string& password = !m_strPassword.empty() ? m_strPassword : item->GetItemPassword();
  // Held in a ComPtr so that the callback is still there after Extract, when its operation result
  // is read.
  ComPtr<sevenzip::ExtractCallback> callback(
      new sevenzip::ExtractCallback(Runtime(), stream, password));
  const HRESULT result = m_pArchive->Extract(&index, 1, 0, callback.Get());
  // A wrong password or damaged data shows in the operation result, not in the call's answer.
  return result == vn7z::kS_OK && callback->OperationResult() == vn7z::kOpResultOk;
}

}  // namespace

// The array owns its objects: deleting a handler that owns its module also unloads that library.
void C7ZipObjectPtrArray::clear() {
  for (C7ZipObject* object : m_vObjects) delete object;
  m_vObjects.clear();
}

C7ZipLoader::C7ZipLoader() = default;
C7ZipLoader::~C7ZipLoader() = default;

const C7ZipDllHandler* C7ZipLoader::Handler(size_t i) const {
  // The cast relies on m_handlers holding nothing but C7ZipDllHandler objects, which is what the
  // two push_back calls in this class put there.
  return i < m_handlers.size() ? static_cast<const C7ZipDllHandler*>(m_handlers[i]) : nullptr;
}

// Once it has succeeded, further calls answer true and ignore `module`. After a failure nothing is
// kept, so it may be called again. A module passed in stays the caller's to unload; one loaded
// here belongs to the handler.
bool C7ZipLoader::Initialize(platform::ModuleHandle module) {
  if (m_bInitialized) return true;
  bool owned = false;
  if (module == nullptr) {
    cg::Result<platform::ModuleHandle> loaded = platform::LoadModule("7z.so");
    if (!loaded.ok()) loaded = platform::LoadModule("/usr/lib/p7zip/7z.so");
    if (!loaded.ok()) return false;
    module = *loaded;
    owned = true;
  }
  auto* handler = new C7ZipDllHandler(this, module, owned);
  if (!handler->IsValid()) {
    delete handler;
    return false;
  }
  // The main library is entered first and is therefore the first one OpenArchive tries.
  m_handlers.push_back(handler);
  m_bInitialized = true;

  // The library may have come from the search path or as a bare handle, so its file path is found
  // from the address of one of its functions. Without a path the further libraries are left out,
  // and the call still succeeds.
  Dl_info info{};
  void* probe = platform::GetModuleSymbol(module, "CreateObject");
  if (probe != nullptr && dladdr(probe, &info) != 0 && info.dli_fname != nullptr) {
    LoadFurtherHandlers(info.dli_fname);
  }
  return true;
}

// Codec libraries in "Codecs" and "Formats" next to the main library, sub-folders included.
void C7ZipLoader::LoadFurtherHandlers(const std::string& mainLibraryPath) {
  const std::string folder = platform::DirName(mainLibraryPath);
  for (const char* sub : {"Codecs", "Formats"}) {
    // The error_code forms keep the file system calls from throwing on an unreadable folder; the
    // walk ends at the error and the files found so far are used.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::path(folder) / sub;
    if (!std::filesystem::is_directory(root, error)) continue;
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error)) files.push_back(it->path().string());
    }
    // Directory order is unspecified, and handler order decides which library gets to open a
    // stream first; sorting makes that the same on every run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      cg::Result<platform::ModuleHandle> module = platform::LoadModule(file);
      if (!module.ok()) continue;
      auto* handler = new C7ZipDllHandler(this, *module, true);
      if (handler->IsValid()) {
        m_handlers.push_back(handler);
      } else {
        delete handler;  // unloads the module
      }
    }
  }
}

bool C7ZipLoader::GetSupportedExts(std::vector<std::u16string>* extensions) const {
  if (!m_bInitialized || extensions == nullptr) return false;
  // Emptied once here; the handlers then receive the same list in turn. When the answer is false
  // the list is left as it was.
  extensions->clear();
  for (size_t i = 0; i < m_handlers.size(); ++i) Handler(i)->GetSupportedExts(extensions);
  return true;
}

namespace {

// What stays the same through the nested opens of one OpenArchive call. `password` points to the
// caller's string and must not be kept longer; an opened archive makes its own copy.
struct OpenContext {
  std::vector<const C7ZipDllHandler*> handlers;
  const std::u16string* password;
};

// Declared ahead because it and OpenMainSubfile call each other.
HRESULT OpenWithHandler(const OpenContext& context, const C7ZipDllHandler& handler,
                        C7ZipInStream* stream, bool bySignature, int depth,
                        std::unique_ptr<C7ZipArchive>* archive, bool* needPassword);

// When the opened archive names a main sub-file (a compressed single archive), opens that member
// as the archive. Answers the inner archive, or the outer one unchanged.
std::unique_ptr<C7ZipArchive> OpenMainSubfile(const OpenContext& context,
                                              const C7ZipDllHandler& handler,
                                              const C7ZipFormatInfo& format,
                                              std::unique_ptr<C7ZipArchive> outer, int depth) {
  auto* impl = static_cast<C7ZipArchiveImpl*>(outer.get());
  vn7z::IInArchive* raw = impl->Raw();
  sevenzip::PropVariant prop(handler.Runtime());
  uint32_t count = 0;
  outer->GetItemCount(&count);
  if (depth >= kMaxSubArchiveDepth) return outer;
  // `count` stands for no main member. The range test below catches it together with an index from
  // the library that is too high.
  uint32_t index = count;
  if (raw->GetArchiveProperty(vn7z::item_prop::kMainSubfile, prop.Out()) == vn7z::kS_OK &&
      prop.IsUInt32()) {
    index = prop.Get().ulVal;
  } else if (count == 1 && format.m_bKeepName) {
    // Single-file compressors (gzip, bzip2, xz, ...) name no main sub-file: their one member,
    // which keeps the archive's own name, is it.
    index = 0;
  }
  if (index >= count) return outer;
  C7ZipArchiveItem* item = nullptr;
  if (!outer->GetItemInfo(index, &item)) return outer;
  const std::u16string extension = ExtensionOf(item->GetFullPath());
  std::unique_ptr<C7ZipInStream> innerStream;
  // Formats that can open a member as a stream avoid a full extraction; when that stream can also
  // seek, nothing is copied at all.
  auto getStream =
      sevenzip::QueryInterfaceOf<vn7z::IInArchiveGetStream>(raw, vn7z::kIID_IInArchiveGetStream);
  ComPtr<vn7z::ISequentialInStream> sequential;
  if (getStream && getStream->GetStream(index, sequential.Receive()) == vn7z::kS_OK && sequential) {
    auto seekable =
        sevenzip::QueryInterfaceOf<vn7z::IInStream>(sequential.Get(), vn7z::kIID_IInStream);
    if (seekable) {
      innerStream = std::make_unique<C7ZipLibraryInStream>(std::move(seekable), extension);
    } else {
      // A decompressing stream cannot seek: the inner archive is read into memory, within a bound.
      std::string bytes;
      char buffer[1 << 16];
      for (;;) {
        uint32_t got = 0;
        // A failure in here does not fail the open: the caller still gets the outer archive.
        if (sequential->Read(buffer, sizeof buffer, &got) != vn7z::kS_OK) return outer;
        if (got == 0) break;
        // Tested before the append, so a member of exactly 67108864 bytes is accepted and one more
        // byte gives up on it.
        if (bytes.size() + got > kMaxSubArchiveBytes) return outer;
        bytes.append(buffer, got);
      }
      innerStream = std::make_unique<MemoryInStream>(std::move(bytes), extension);
    }
    sequential.Reset();
  } else {
    // Formats without member streams (gzip, bzip2, ...): the member is extracted into memory.
    std::string bytes;
    MemoryOutStream out(kMaxSubArchiveBytes, &bytes);
    if (!outer->Extract(item, &out)) return outer;
    innerStream = std::make_unique<MemoryInStream>(std::move(bytes), extension);
  }

  std::unique_ptr<C7ZipArchive> inner;
  bool needPassword = false;
  // Starts as a failure so that a member without an extension goes straight to the signature
  // attempt.
  HRESULT result = vn7z::kE_FAIL;
  // Each handler tries the member by extension and then by signature, since the name may be
  // missing or wrong. The local `needPassword` is not passed on: when no handler opens the member,
  // the outer archive is the answer.
  for (const C7ZipDllHandler* candidate : context.handlers) {
    if (!extension.empty()) {
      result = OpenWithHandler(context, *candidate, innerStream.get(), false, depth + 1, &inner,
                               &needPassword);
    }
    if (result != vn7z::kS_OK) {
      result = OpenWithHandler(context, *candidate, innerStream.get(), true, depth + 1, &inner,
                               &needPassword);
    }
    if (result == vn7z::kS_OK) break;
  }
  if (result != vn7z::kS_OK || !inner) return outer;
  static_cast<C7ZipArchiveImpl*>(inner.get())->KeepAlive(std::move(outer), std::move(innerStream));
  return inner;
}

// Opens `stream` with the one format that `handler` chooses. Answers kS_OK with *archive set, or
// an error with *archive empty; *needPassword is only ever raised here, so the caller clears it
// first.
HRESULT OpenWithHandler(const OpenContext& context, const C7ZipDllHandler& handler,
                        C7ZipInStream* stream, bool bySignature, int depth,
                        std::unique_ptr<C7ZipArchive>* archive, bool* needPassword) {
  archive->reset();
  // Without an extension there is nothing to choose by, so the content decides even when the
  // caller did not ask for it.
  const C7ZipFormatInfo* format =
      handler.ChooseFormat(stream, bySignature || stream->GetExt().empty());
  ComPtr<vn7z::IInArchive> object;
  HRESULT result = handler.Library().CreateArchiveObject(format, object.Receive());
  // A success without an object becomes kE_FAIL, so that kS_OK always comes with an archive.
  if (result != vn7z::kS_OK || !object) return result != vn7z::kS_OK ? result : vn7z::kE_FAIL;

  // Lets a format from one library use codecs from the others. It comes before Open because
  // opening can already need a codec, as with the compressed header of a 7z file.
  auto setCodecs = sevenzip::QueryInterfaceOf<vn7z::ISetCompressCodecsInfo>(
      object.Get(), vn7z::kIID_ISetCompressCodecsInfo);
  if (setCodecs) {
    std::vector<const sevenzip::CodecLibrary*> libraries;
    for (const C7ZipDllHandler* candidate : context.handlers)
      libraries.push_back(&candidate->Library());
    ComPtr<sevenzip::CodecsInfo> codecs(new sevenzip::CodecsInfo(std::move(libraries)));
    setCodecs->SetCompressCodecsInfo(codecs.Get());
  }

  ComPtr<sevenzip::InStreamWrapper> wrapper(new sevenzip::InStreamWrapper(stream));
  ComPtr<sevenzip::OpenCallback> callback(
      new sevenzip::OpenCallback(handler.Runtime(), *context.password));
  // Choosing the format or an earlier failed attempt may have moved the stream.
  stream->Seek(0, vn7z::kSeekSet, nullptr);
  const uint64_t maxStart = kMaxStartSearch;
  result = object->Open(wrapper.Get(), &maxStart, callback.Get());
  if (result != vn7z::kS_OK) {
    // Raised only when the library asked and no password was given; a wrong password shows as an
    // ordinary failure.
    if (callback->PasswordWasAsked() && context.password->empty()) *needPassword = true;
    object->Close();
    // kS_FALSE means the data is not of this format, but COM counts it as a success code; it
    // leaves here as an error.
    return result == vn7z::kS_FALSE ? vn7z::kE_FAIL : result;
  }
  auto opened = std::make_unique<C7ZipArchiveImpl>(&handler, std::move(object), format->m_strName);
  // Must come before OpenMainSubfile, which may extract an encrypted member and needs the password
  // for it.
  if (!context.password->empty()) opened->SetArchivePassword(*context.password);
  *archive = OpenMainSubfile(context, handler, *format, std::move(opened), depth);
  return vn7z::kS_OK;
}

}  // namespace

// The first handler that opens the stream wins. On failure *archive is empty and m_iLastError
// holds the reason.
bool C7ZipLoader::OpenArchive(C7ZipInStream* stream, std::unique_ptr<C7ZipArchive>* archive,
                              bool bySignature, const std::u16string& password) {
  if (archive != nullptr) archive->reset();
  if (!m_bInitialized) {
    m_iLastError = k7ZipNotInitialized;
    return false;
  }
  if (stream == nullptr || archive == nullptr) {
    m_iLastError = k7ZipOtherError;
    return false;
  }
  OpenContext context;
  for (size_t i = 0; i < m_handlers.size(); ++i) context.handlers.push_back(Handler(i));
  context.password = &password;
  for (const C7ZipDllHandler* handler : context.handlers) {
    bool needPassword = false;
    const HRESULT result =
        OpenWithHandler(context, *handler, stream, bySignature, 0, archive, &needPassword);
    if (result == vn7z::kS_OK) {
      m_iLastError = k7ZipNoError;
      return true;
    }
    m_iLastError = ErrorCodeOf(result, needPassword);
    // Stops at once so that a later handler's failure cannot replace the password error. Other
    // errors are passed over, and when no handler succeeds the reason becomes k7ZipNoFormat.
    if (m_iLastError == k7ZipNeedPassword) return false;
  }
  m_iLastError = k7ZipNoFormat;
  return false;
}

}  // namespace cg

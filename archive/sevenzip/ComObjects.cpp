/*
 * Carries calls between the codec library and our own streams, passwords and codec tables. The
 * library obtains the interfaces of an object through QueryInterface, which adds a reference for
 * the caller, and then calls back while it opens or extracts an archive. Stream calls are passed
 * to the wrapped stream and their results turned into HRESULTs; password requests are answered
 * with strings allocated by the library's own runtime. The streams and the runtime are merely
 * referred to, so they must outlive the objects that use them.
 */
#include "archive/sevenzip/ComObjects.h"

#include "archive/sevenzip/DllHandler.h"

namespace cg {
namespace {

using vn7z::GUID;
using vn7z::HRESULT;

// Our streams answer 0 for success; anything else becomes a failure for the library.
HRESULT FromStreamResult(int result) { return result == 0 ? vn7z::kS_OK : vn7z::kE_FAIL; }

}  // namespace

// The string is allocated through the library's runtime so that the library can free it with the
// matching function. Just a pointer is passed, so text after an embedded null character would be
// lost.
HRESULT MakeLibraryString(const sevenzip::CRuntime& runtime, const std::wstring& text, vn7z::BSTR* out) {
  if (out == nullptr) return vn7z::kE_INVALIDARG;
  *out = runtime.sysAllocString(text.c_str());
  return *out != nullptr ? vn7z::kS_OK : vn7z::kE_OUTOFMEMORY;
}

// --- C7ZipInStreamWrapper ---

HRESULT C7ZipInStreamWrapper::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  // Each base has its own position in the object, so the void pointer must be made from the exact
  // interface asked for. IUnknown is reached through IInStream every time, which keeps one stable
  // identity for the object and avoids the ambiguity of two IUnknown bases.
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialInStream || iid == vn7z::kIID_IInStream) {
    *object = static_cast<vn7z::IInStream*>(this);
  } else if (iid == vn7z::kIID_IStreamGetSize) {
    *object = static_cast<vn7z::IStreamGetSize*>(this);
  } else {
    return vn7z::kE_NOINTERFACE;
  }
  // The caller receives its own reference and has to release it; the refused path above adds none.
  AddRef();
  return vn7z::kS_OK;
}

HRESULT C7ZipInStreamWrapper::Read(void* data, uint32_t size, uint32_t* processedSize) {
  // The count goes through a local that starts at 0, so the library sees a defined value even if
  // the stream fails without setting it, and may pass null when it does not want the count.
  uint32_t got = 0;
  const int result = m_pStream->Read(data, size, &got);
  if (processedSize != nullptr) *processedSize = got;
  return FromStreamResult(result);
}

HRESULT C7ZipInStreamWrapper::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  uint64_t position = 0;
  const int result = m_pStream->Seek(offset, seekOrigin, &position);
  // The position is handed over on failure too; the HRESULT tells whether it can be used.
  if (newPosition != nullptr) *newPosition = position;
  return FromStreamResult(result);
}

HRESULT C7ZipInStreamWrapper::GetSize(uint64_t* size) {
  if (size == nullptr) return vn7z::kE_INVALIDARG;
  return FromStreamResult(m_pStream->GetSize(size));
}

// --- C7ZipOutStreamWrap ---

HRESULT C7ZipOutStreamWrap::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  // These interfaces form one inheritance chain, so a single cast serves all three.
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialOutStream || iid == vn7z::kIID_IOutStream) {
    *object = static_cast<vn7z::IOutStream*>(this);
    AddRef();
    return vn7z::kS_OK;
  }
  return vn7z::kE_NOINTERFACE;
}

HRESULT C7ZipOutStreamWrap::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  uint32_t written = 0;
  const int result = m_pStream->Write(data, size, &written);
  if (processedSize != nullptr) *processedSize = written;
  return FromStreamResult(result);
}

HRESULT C7ZipOutStreamWrap::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  uint64_t position = 0;
  const int result = m_pStream->Seek(offset, seekOrigin, &position);
  if (newPosition != nullptr) *newPosition = position;
  return FromStreamResult(result);
}

HRESULT C7ZipOutStreamWrap::SetSize(uint64_t newSize) { return FromStreamResult(m_pStream->SetSize(newSize)); }

// --- C7ZipArchiveOpenCallback ---

C7ZipArchiveOpenCallback::C7ZipArchiveOpenCallback(const sevenzip::CRuntime& runtime,
                                                   const std::u16string& password)
    : m_runtime(runtime), m_bHasPassword(!password.empty()) {
  // An empty password counts as none. One that cannot be converted is treated the same way, so the
  // library is told that a password is needed instead of receiving a damaged one.
  if (m_bHasPassword && !sevenzip::Utf16ToWide(password, &m_strPassword)) m_bHasPassword = false;
}

// Runs on the last Release, which may come from the library, so the password copy lives as long as
// the longest-held reference.
C7ZipArchiveOpenCallback::~C7ZipArchiveOpenCallback() { sevenzip::WipeString(&m_strPassword); }

HRESULT C7ZipArchiveOpenCallback::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_IArchiveOpenCallback) {
    *object = static_cast<vn7z::IArchiveOpenCallback*>(this);
  } else if (iid == vn7z::kIID_IArchiveOpenVolumeCallback) {
    *object = static_cast<vn7z::IArchiveOpenVolumeCallback*>(this);
  } else if (iid == vn7z::kIID_ICryptoGetTextPassword) {
    *object = static_cast<vn7z::ICryptoGetTextPassword*>(this);
  } else if (iid == vn7z::kIID_IArchiveOpenSetSubArchiveName) {
    *object = static_cast<vn7z::IArchiveOpenSetSubArchiveName*>(this);
  } else {
    return vn7z::kE_NOINTERFACE;
  }
  AddRef();
  return vn7z::kS_OK;
}

HRESULT C7ZipArchiveOpenCallback::GetProperty(vn7z::PROPID propID, vn7z::PROPVARIANT* value) {
  if (value == nullptr) return vn7z::kE_INVALIDARG;
  *value = {};
  // Only the name is known, and only after SetSubArchiveName stored one that is not empty. The
  // type is set before the allocation, so if that fails the value is a BSTR with a null pointer,
  // next to the error code.
  if (propID == vn7z::item_prop::kName && !m_strSubArchiveName.empty()) {
    value->vt = vn7z::kVT_BSTR;
    return MakeLibraryString(m_runtime, m_strSubArchiveName, &value->bstrVal);
  }
  return vn7z::kS_OK;  // VT_EMPTY: the property is not known
}

// Only single streams are opened: there is never a further volume.
HRESULT C7ZipArchiveOpenCallback::GetStream(const wchar_t* name, vn7z::IInStream** inStream) {
  if (inStream != nullptr) *inStream = nullptr;
  // kS_FALSE is a success code in COM terms: the format learns that the volume does not exist, not
  // that the callback broke.
  return vn7z::kS_FALSE;
}

HRESULT C7ZipArchiveOpenCallback::CryptoGetTextPassword(vn7z::BSTR* password) {
  // Noted before any check, so PasswordWasAsked also reports a request that could not be answered.
  // That lets the opener tell a missing password from other open failures.
  m_bPasswordAsked = true;
  if (password == nullptr) return vn7z::kE_INVALIDARG;
  *password = nullptr;
  if (!m_bHasPassword) return vn7z::kE_NEEDPASSWORD;
  return MakeLibraryString(m_runtime, m_strPassword, password);
}

HRESULT C7ZipArchiveOpenCallback::SetSubArchiveName(const wchar_t* name) {
  // A null name becomes an empty one, which makes GetProperty report no name again.
  m_strSubArchiveName = name != nullptr ? name : L"";
  return vn7z::kS_OK;
}

// --- CArchiveExtractCallback ---

CArchiveExtractCallback::CArchiveExtractCallback(const sevenzip::CRuntime& runtime, C7ZipOutStream* stream,
                                                 const std::u16string& password)
    : m_runtime(runtime), m_pStream(stream) {
  sevenzip::Utf16ToWide(password, &m_strPassword);
}

CArchiveExtractCallback::~CArchiveExtractCallback() { sevenzip::WipeString(&m_strPassword); }

HRESULT CArchiveExtractCallback::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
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

// The index is not checked: an item requested in extraction mode is written to the one m_pStream,
// so a callback serves the extraction of a single member.
HRESULT CArchiveExtractCallback::GetStream(uint32_t index, vn7z::ISequentialOutStream** outStream,
                                           int32_t askExtractMode) {
  if (outStream == nullptr) return vn7z::kE_INVALIDARG;
  *outStream = nullptr;
  // For other modes, or without a destination, kS_OK with a null stream tells the format that
  // there is nowhere to write; it is not an error.
  if (askExtractMode != vn7z::kAskExtract || m_pStream == nullptr) return vn7z::kS_OK;
  m_pWrap = sevenzip::CComPtr<C7ZipOutStreamWrap>(new C7ZipOutStreamWrap(m_pStream));
  // m_pWrap keeps a reference of its own, so the library's Release and our Reset may come in
  // either order.
  m_pWrap->AddRef();  // the library's reference
  *outStream = m_pWrap.Get();
  return vn7z::kS_OK;
}

HRESULT CArchiveExtractCallback::SetOperationResult(int32_t opRes) {
  // Kept for OperationResult, because a format reports problems such as wrong data here and not
  // necessarily through the return value of the extraction.
  m_iOperationResult = opRes;
  // Drops our reference; the wrapper disappears once the library has released its own. The wrapped
  // stream is not owned and stays.
  m_pWrap.Reset();
  return vn7z::kS_OK;
}

// Unlike the open callback, this one does not answer "password needed": an empty password is
// handed over as an empty string. MakeLibraryString rejects a null pointer.
HRESULT CArchiveExtractCallback::CryptoGetTextPassword(vn7z::BSTR* password) {
  return MakeLibraryString(m_runtime, m_strPassword, password);
}

// --- C7ZipCompressCodecsInfo ---

C7ZipCompressCodecsInfo::C7ZipCompressCodecsInfo(std::vector<const C7ZipDllHandler*> handlers)
    : m_vHandlers(std::move(handlers)) {}

HRESULT C7ZipCompressCodecsInfo::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ICompressCodecsInfo) {
    *object = static_cast<vn7z::ICompressCodecsInfo*>(this);
    AddRef();
    return vn7z::kS_OK;
  }
  return vn7z::kE_NOINTERFACE;
}

// Walks the handlers and subtracts their codec counts. With handlers of 3 and 2 codecs, index 4
// skips the first (4 - 3 = 1) and finds entry 1 of the second; index 5 becomes 2, then 0, and is
// not found. The subtraction cannot wrap, since it is reached only when index is at least count.
// The number returned is the entry's m_uCodecIndex, which need not equal its position.
bool C7ZipCompressCodecsInfo::Locate(uint32_t index, const C7ZipDllHandler** handler, uint32_t* local) const {
  for (const C7ZipDllHandler* candidate : m_vHandlers) {
    const size_t count = candidate->Codecs().size();
    if (index < count) {
      *handler = candidate;
      *local = candidate->Codecs()[index]->m_uCodecIndex;
      return true;
    }
    index -= static_cast<uint32_t>(count);
  }
  return false;
}

HRESULT C7ZipCompressCodecsInfo::GetNumMethods(uint32_t* numMethods) {
  if (numMethods == nullptr) return vn7z::kE_INVALIDARG;
  size_t total = 0;
  // Sums the same lists that Locate walks, in the same order, so the valid method numbers are 0 to
  // total - 1.
  for (const C7ZipDllHandler* handler : m_vHandlers) total += handler->Codecs().size();
  *numMethods = static_cast<uint32_t>(total);
  return vn7z::kS_OK;
}

HRESULT C7ZipCompressCodecsInfo::GetProperty(uint32_t index, vn7z::PROPID propID, vn7z::PROPVARIANT* value) {
  const C7ZipDllHandler* handler = nullptr;
  uint32_t local = 0;
  // An unknown number is refused before value is touched; otherwise the handler answers with its
  // own local number.
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  return handler->GetMethodProperty(local, propID, value);
}

HRESULT C7ZipCompressCodecsInfo::CreateDecoder(uint32_t index, const GUID* iid, void** coder) {
  const C7ZipDllHandler* handler = nullptr;
  uint32_t local = 0;
  // The interface id and the output pointer go to the handler unchecked; on a bad index coder is
  // left as it was.
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  return handler->CreateDecoder(local, iid, coder);
}

HRESULT C7ZipCompressCodecsInfo::CreateEncoder(uint32_t index, const GUID* iid, void** coder) {
  const C7ZipDllHandler* handler = nullptr;
  uint32_t local = 0;
  // Encoders share the numbering of the decoders, so one index names the same codec in both calls.
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  return handler->CreateEncoder(local, iid, coder);
}

}  // namespace cg

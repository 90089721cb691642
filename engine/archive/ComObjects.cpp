/*
 * Gives the codec library COM-style views of our streams, our password and the codec lists of the
 * loaded libraries. Calls arrive from the library: QueryInterface picks the view, the method
 * forwards to the wrapped object, and the plain result becomes an HRESULT. Nothing here owns a
 * wrapped stream, a CodecLibrary or the Runtime, so these must outlive the objects that point to
 * them. During extraction GetStream lends out a wrapper, which SetOperationResult lets go again
 * once the member is done.
 */
#include "engine/archive/ComObjects.h"

#include "engine/archive/CodecLibrary.h"

namespace vndlp::sevenzip {
namespace {

using vn7z::GUID;
using vn7z::HRESULT;

// Our streams answer 0 for success; anything else becomes a failure for the library.
HRESULT FromStreamResult(int result) { return result == 0 ? vn7z::kS_OK : vn7z::kE_FAIL; }

}  // namespace

HRESULT MakeLibraryString(const Runtime& runtime, const std::wstring& text, vn7z::BSTR* out) {
  if (out == nullptr) return vn7z::kE_INVALIDARG;
  *out = runtime.sysAllocString(text.c_str());
  // A null result is read as failed allocation, so an empty text must still come back as a real,
  // non-null string.
  return *out != nullptr ? vn7z::kS_OK : vn7z::kE_OUTOFMEMORY;
}

// --- InStreamWrapper ---

HRESULT InStreamWrapper::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  // Each cast selects one base before the pointer becomes void*. The bases have separate vtables,
  // so storing plain `this` would make the library call through the wrong one. IUnknown is
  // answered through the IInStream base each time, because COM compares IUnknown pointers to tell
  // whether two interfaces belong to one object.
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialInStream ||
      iid == vn7z::kIID_IInStream) {
    *object = static_cast<vn7z::IInStream*>(this);
  } else if (iid == vn7z::kIID_IStreamGetSize) {
    *object = static_cast<vn7z::IStreamGetSize*>(this);
  } else {
    return vn7z::kE_NOINTERFACE;
  }
  // The pointer handed out carries its own reference, which the receiver releases. The failure
  // branch has already returned, so a refused interface leaves the count unchanged.
  AddRef();
  return vn7z::kS_OK;
}

HRESULT InStreamWrapper::Read(void* data, uint32_t size, uint32_t* processedSize) {
  // The count goes through a local because the library may pass null for processedSize. It is
  // reported even when the read fails, and stays 0 if the stream never sets it.
  uint32_t got = 0;
  const int result = m_pStream->Read(data, size, &got);
  if (processedSize != nullptr) *processedSize = got;
  return FromStreamResult(result);
}

HRESULT InStreamWrapper::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  uint64_t position = 0;
  const int result = m_pStream->Seek(offset, seekOrigin, &position);
  if (newPosition != nullptr) *newPosition = position;
  return FromStreamResult(result);
}

HRESULT InStreamWrapper::GetSize(uint64_t* size) {
  if (size == nullptr) return vn7z::kE_INVALIDARG;
  return FromStreamResult(m_pStream->GetSize(size));
}

// --- OutStreamWrapper ---

HRESULT OutStreamWrapper::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  // IOutStream derives from ISequentialOutStream, so one pointer serves all three ids.
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ISequentialOutStream ||
      iid == vn7z::kIID_IOutStream) {
    *object = static_cast<vn7z::IOutStream*>(this);
    AddRef();
    return vn7z::kS_OK;
  }
  return vn7z::kE_NOINTERFACE;
}

HRESULT OutStreamWrapper::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  uint32_t written = 0;
  const int result = m_pStream->Write(data, size, &written);
  if (processedSize != nullptr) *processedSize = written;
  return FromStreamResult(result);
}

HRESULT OutStreamWrapper::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  uint64_t position = 0;
  const int result = m_pStream->Seek(offset, seekOrigin, &position);
  if (newPosition != nullptr) *newPosition = position;
  return FromStreamResult(result);
}

HRESULT OutStreamWrapper::SetSize(uint64_t newSize) {
  return FromStreamResult(m_pStream->SetSize(newSize));
}

// --- OpenCallback ---

OpenCallback::OpenCallback(const Runtime& runtime, const std::u16string& password)
    : m_runtime(runtime), m_bHasPassword(!password.empty()) {
  // An empty password counts as none. One that is not valid UTF-16 is treated the same way, so the
  // library hears "password needed" instead of being given an empty password.
  if (m_bHasPassword && !Utf16ToWide(password, &m_strPassword)) m_bHasPassword = false;
}

OpenCallback::~OpenCallback() { WipeString(&m_strPassword); }

HRESULT OpenCallback::QueryInterface(const GUID& iid, void** object) {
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

HRESULT OpenCallback::GetProperty(vn7z::PROPID propID, vn7z::PROPVARIANT* value) {
  if (value == nullptr) return vn7z::kE_INVALIDARG;
  *value = {};
  // The name is known only after the format has called SetSubArchiveName; before that even kName
  // is answered as empty.
  if (propID == vn7z::item_prop::kName && !m_strSubArchiveName.empty()) {
    value->vt = vn7z::kVT_BSTR;
    return MakeLibraryString(m_runtime, m_strSubArchiveName, &value->bstrVal);
  }
  return vn7z::kS_OK;  // VT_EMPTY: the property is not known
}

// Only single streams are opened: there is never a further volume.
HRESULT OpenCallback::GetStream(const wchar_t* name, vn7z::IInStream** inStream) {
  if (inStream != nullptr) *inStream = nullptr;
  // kS_FALSE with a null stream says that the volume does not exist, which is not an error, so a
  // format can go on with what it has.
  return vn7z::kS_FALSE;
}

HRESULT OpenCallback::CryptoGetTextPassword(vn7z::BSTR* password) {
  // Set before any check, so PasswordWasAsked() is true even when the request then fails. That
  // lets the creator tell an encrypted archive from one that failed to open for another reason.
  m_bPasswordAsked = true;
  if (password == nullptr) return vn7z::kE_INVALIDARG;
  *password = nullptr;
  if (!m_bHasPassword) return vn7z::kE_NEEDPASSWORD;
  return MakeLibraryString(m_runtime, m_strPassword, password);
}

HRESULT OpenCallback::SetSubArchiveName(const wchar_t* name) {
  m_strSubArchiveName = name != nullptr ? name : L"";
  return vn7z::kS_OK;
}

// --- ExtractCallback ---

ExtractCallback::ExtractCallback(const Runtime& runtime, C7ZipOutStream* stream,
                                 const std::u16string& password)
    : m_runtime(runtime), m_pStream(stream) {
  // The result is not needed: a failed conversion leaves m_strPassword empty, the same state as no
  // password.
  Utf16ToWide(password, &m_strPassword);
}

ExtractCallback::~ExtractCallback() { WipeString(&m_strPassword); }

HRESULT ExtractCallback::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_IProgress ||
      iid == vn7z::kIID_IArchiveExtractCallback) {
    *object = static_cast<vn7z::IArchiveExtractCallback*>(this);
  } else if (iid == vn7z::kIID_ICryptoGetTextPassword) {
    *object = static_cast<vn7z::ICryptoGetTextPassword*>(this);
  } else {
    return vn7z::kE_NOINTERFACE;
  }
  AddRef();
  return vn7z::kS_OK;
}

HRESULT ExtractCallback::GetStream(uint32_t index, vn7z::ISequentialOutStream** outStream,
                                   int32_t askExtractMode) {
  if (outStream == nullptr) return vn7z::kE_INVALIDARG;
  *outStream = nullptr;
  // Test and skip modes get kS_OK with a null stream, which tells the format to go on without
  // output. The index is not looked at, so every member asked for in extract mode is written to
  // the same m_pStream.
  if (askExtractMode != vn7z::kAskExtract || m_pStream == nullptr) return vn7z::kS_OK;
  m_pWrap = ComPtr<OutStreamWrapper>(new OutStreamWrapper(m_pStream));
  // The new wrapper starts with one reference, which m_pWrap holds; this makes it two. The wrapper
  // goes away only when both the library has released its pointer and m_pWrap is reset, in either
  // order.
  m_pWrap->AddRef();  // the library's reference
  *outStream = m_pWrap.Get();
  return vn7z::kS_OK;
}

HRESULT ExtractCallback::SetOperationResult(int32_t opRes) {
  // Each report replaces the previous one, so OperationResult() gives the last member's result.
  m_iOperationResult = opRes;
  m_pWrap.Reset();
  return vn7z::kS_OK;
}

HRESULT ExtractCallback::CryptoGetTextPassword(vn7z::BSTR* password) {
  // Unlike OpenCallback, this answers with an empty string when there is no password, and the
  // format reports the outcome through SetOperationResult.
  return MakeLibraryString(m_runtime, m_strPassword, password);
}

// --- CodecsInfo ---

CodecsInfo::CodecsInfo(std::vector<const CodecLibrary*> handlers)
    : m_vHandlers(std::move(handlers)) {}

HRESULT CodecsInfo::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return vn7z::kE_INVALIDARG;
  *object = nullptr;
  if (iid == vn7z::kIID_IUnknown || iid == vn7z::kIID_ICompressCodecsInfo) {
    *object = static_cast<vn7z::ICompressCodecsInfo*>(this);
    AddRef();
    return vn7z::kS_OK;
  }
  return vn7z::kE_NOINTERFACE;
}

bool CodecsInfo::Locate(uint32_t index, const CodecLibrary** handler, uint32_t* local) const {
  // Method numbers run through the libraries one after another. With 3 codecs in the first and 2
  // in the second, number 4 fails 4 < 3, becomes 1, and picks the second library's entry 1. Number
  // 5 becomes 2, then 0, and the loop ends with false.
  for (const CodecLibrary* candidate : m_vHandlers) {
    const size_t count = candidate->Codecs().size();
    if (index < count) {
      *handler = candidate;
      *local = candidate->Codecs()[index]->m_uCodecIndex;
      return true;
    }
    // Cannot wrap below zero, since index is at least count here.
    index -= static_cast<uint32_t>(count);
  }
  return false;
}

HRESULT CodecsInfo::GetNumMethods(uint32_t* numMethods) {
  if (numMethods == nullptr) return vn7z::kE_INVALIDARG;
  size_t total = 0;
  // Must count the same lists in the same way as Locate, or the library would be offered numbers
  // that cannot be resolved.
  for (const CodecLibrary* handler : m_vHandlers) total += handler->Codecs().size();
  *numMethods = static_cast<uint32_t>(total);
  return vn7z::kS_OK;
}

HRESULT CodecsInfo::GetProperty(uint32_t index, vn7z::PROPID propID, vn7z::PROPVARIANT* value) {
  const CodecLibrary* handler = nullptr;
  uint32_t local = 0;
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  // The library is asked with its own codec index, not the number across all libraries.
  return handler->GetMethodProperty(local, propID, value);
}

HRESULT CodecsInfo::CreateDecoder(uint32_t index, const GUID* iid, void** coder) {
  const CodecLibrary* handler = nullptr;
  uint32_t local = 0;
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  return handler->CreateDecoder(local, iid, coder);
}

HRESULT CodecsInfo::CreateEncoder(uint32_t index, const GUID* iid, void** coder) {
  const CodecLibrary* handler = nullptr;
  uint32_t local = 0;
  if (!Locate(index, &handler, &local)) return vn7z::kE_INVALIDARG;
  return handler->CreateEncoder(local, iid, coder);
}

}  // namespace vndlp::sevenzip

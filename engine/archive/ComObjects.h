// The objects we hand to the codec library: stream wrappers over our C7ZipInStream and
// C7ZipOutStream, the open and extract callbacks, and the codec list for formats that ask for one.
// Each is reference counted and deletes itself on its last Release; the creator holds the first
// reference. Methods are called on whatever thread the library uses, one call at a time.
#ifndef VNDLP_ENGINE_ARCHIVE_COMOBJECTS_H_
#define VNDLP_ENGINE_ARCHIVE_COMOBJECTS_H_

#include <string>
#include <vector>

#include "Common/Vn7ZipApi.h"
#include "Common/VnStream.h"
#include "engine/archive/ComSupport.h"

namespace vndlp::sevenzip {

class CodecLibrary;

// IInStream and IStreamGetSize over a C7ZipInStream (not owned).
class InStreamWrapper final : public vn7z::IInStream,
                              public vn7z::IStreamGetSize,
                              public RefCounted<InStreamWrapper> {
 public:
  explicit InStreamWrapper(C7ZipInStream* stream) : m_pStream(stream) {}
  ~InStreamWrapper() = default;

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  vn7z::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  vn7z::HRESULT GetSize(uint64_t* size) override;

 private:
  C7ZipInStream* m_pStream;
};

// ISequentialOutStream and IOutStream over a C7ZipOutStream (not owned).
class OutStreamWrapper final : public vn7z::IOutStream, public RefCounted<OutStreamWrapper> {
 public:
  explicit OutStreamWrapper(C7ZipOutStream* stream) : m_pStream(stream) {}
  ~OutStreamWrapper() = default;

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  vn7z::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  vn7z::HRESULT SetSize(uint64_t newSize) override;

 private:
  C7ZipOutStream* m_pStream;
};

// The callback while a format opens a stream: answers password requests with its password (or
// "password needed" without one), has no further volumes, and keeps a sub-archive name.
class OpenCallback final : public vn7z::IArchiveOpenCallback,
                           public vn7z::IArchiveOpenVolumeCallback,
                           public vn7z::ICryptoGetTextPassword,
                           public vn7z::IArchiveOpenSetSubArchiveName,
                           public RefCounted<OpenCallback> {
 public:
  OpenCallback(const Runtime& runtime, const std::u16string& password);
  ~OpenCallback();

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override {
    return vn7z::kS_OK;
  }
  vn7z::HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override {
    return vn7z::kS_OK;
  }
  vn7z::HRESULT GetProperty(vn7z::PROPID propID, vn7z::PROPVARIANT* value) override;
  vn7z::HRESULT GetStream(const wchar_t* name, vn7z::IInStream** inStream) override;
  vn7z::HRESULT CryptoGetTextPassword(vn7z::BSTR* password) override;
  vn7z::HRESULT SetSubArchiveName(const wchar_t* name) override;

  bool PasswordWasAsked() const { return m_bPasswordAsked; }

 private:
  const Runtime& m_runtime;
  std::wstring m_strPassword;
  bool m_bHasPassword;
  bool m_bPasswordAsked = false;
  std::wstring m_strSubArchiveName;
};

// The callback of one extraction: the member's stream in extraction mode, the password, and the
// operation result the format reports.
class ExtractCallback final : public vn7z::IArchiveExtractCallback,
                              public vn7z::ICryptoGetTextPassword,
                              public RefCounted<ExtractCallback> {
 public:
  ExtractCallback(const Runtime& runtime, C7ZipOutStream* stream, const std::u16string& password);
  ~ExtractCallback();

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT SetTotal(uint64_t total) override { return vn7z::kS_OK; }
  vn7z::HRESULT SetCompleted(const uint64_t* completeValue) override { return vn7z::kS_OK; }
  vn7z::HRESULT GetStream(uint32_t index, vn7z::ISequentialOutStream** outStream,
                          int32_t askExtractMode) override;
  vn7z::HRESULT PrepareOperation(int32_t askExtractMode) override { return vn7z::kS_OK; }
  vn7z::HRESULT SetOperationResult(int32_t opRes) override;
  vn7z::HRESULT CryptoGetTextPassword(vn7z::BSTR* password) override;

  // -1 until the format reported a result.
  int32_t OperationResult() const { return m_iOperationResult; }

 private:
  const Runtime& m_runtime;
  C7ZipOutStream* m_pStream;
  std::wstring m_strPassword;
  ComPtr<OutStreamWrapper> m_pWrap;
  int32_t m_iOperationResult = -1;
};

// ICompressCodecsInfo over the codecs of the given libraries, in their order.
class CodecsInfo final : public vn7z::ICompressCodecsInfo, public RefCounted<CodecsInfo> {
 public:
  explicit CodecsInfo(std::vector<const CodecLibrary*> handlers);
  ~CodecsInfo() = default;

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT GetNumMethods(uint32_t* numMethods) override;
  vn7z::HRESULT GetProperty(uint32_t index, vn7z::PROPID propID, vn7z::PROPVARIANT* value) override;
  vn7z::HRESULT CreateDecoder(uint32_t index, const vn7z::GUID* iid, void** coder) override;
  vn7z::HRESULT CreateEncoder(uint32_t index, const vn7z::GUID* iid, void** coder) override;

 private:
  // The handler and its own index for a method number across all handlers.
  bool Locate(uint32_t index, const CodecLibrary** handler, uint32_t* local) const;

  std::vector<const CodecLibrary*> m_vHandlers;
};

// Makes a library string (freed by the library) from wchar_t text; E_OUTOFMEMORY when it cannot.
vn7z::HRESULT MakeLibraryString(const Runtime& runtime, const std::wstring& text, vn7z::BSTR* out);

}  // namespace vndlp::sevenzip

#endif  // VNDLP_ENGINE_ARCHIVE_COMOBJECTS_H_

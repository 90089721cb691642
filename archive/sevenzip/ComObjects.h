// The objects we hand to the codec library: stream wrappers over our C7ZipInStream and
// C7ZipOutStream, the open and extract callbacks, and the codec list for formats that ask for one.
// Each is reference counted and deletes itself on its last Release; the creator holds the first
// reference. Methods are called on whatever thread the library uses, one call at a time.
#ifndef CG_ARCHIVE_SEVENZIP_COMOBJECTS_H_
#define CG_ARCHIVE_SEVENZIP_COMOBJECTS_H_

#include <string>
#include <vector>

#include "Common/Vn7ZipApi.h"
#include "Common/VnStream.h"
#include "archive/sevenzip/ComSupport.h"

namespace cg {

class C7ZipDllHandler;

// IInStream and IStreamGetSize over a C7ZipInStream (not owned).
class C7ZipInStreamWrapper final : public vn7z::IInStream,
                                   public vn7z::IStreamGetSize,
                                   public sevenzip::CComRefCounted<C7ZipInStreamWrapper> {
 public:
  explicit C7ZipInStreamWrapper(C7ZipInStream* stream) : m_pStream(stream) {}
  ~C7ZipInStreamWrapper() = default;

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
class C7ZipOutStreamWrap final : public vn7z::IOutStream,
                                 public sevenzip::CComRefCounted<C7ZipOutStreamWrap> {
 public:
  explicit C7ZipOutStreamWrap(C7ZipOutStream* stream) : m_pStream(stream) {}
  ~C7ZipOutStreamWrap() = default;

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
class C7ZipArchiveOpenCallback final : public vn7z::IArchiveOpenCallback,
                                       public vn7z::IArchiveOpenVolumeCallback,
                                       public vn7z::ICryptoGetTextPassword,
                                       public vn7z::IArchiveOpenSetSubArchiveName,
                                       public sevenzip::CComRefCounted<C7ZipArchiveOpenCallback> {
 public:
  C7ZipArchiveOpenCallback(const sevenzip::CRuntime& runtime, const std::u16string& password);
  ~C7ZipArchiveOpenCallback();

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override { return vn7z::kS_OK; }
  vn7z::HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override { return vn7z::kS_OK; }
  vn7z::HRESULT GetProperty(vn7z::PROPID propID, vn7z::PROPVARIANT* value) override;
  vn7z::HRESULT GetStream(const wchar_t* name, vn7z::IInStream** inStream) override;
  vn7z::HRESULT CryptoGetTextPassword(vn7z::BSTR* password) override;
  vn7z::HRESULT SetSubArchiveName(const wchar_t* name) override;

  bool PasswordWasAsked() const { return m_bPasswordAsked; }

 private:
  const sevenzip::CRuntime& m_runtime;
  std::wstring m_strPassword;
  bool m_bHasPassword;
  bool m_bPasswordAsked = false;
  std::wstring m_strSubArchiveName;
};

// The callback of one extraction: the member's stream in extraction mode, the password, and the
// operation result the format reports.
class CArchiveExtractCallback final : public vn7z::IArchiveExtractCallback,
                                      public vn7z::ICryptoGetTextPassword,
                                      public sevenzip::CComRefCounted<CArchiveExtractCallback> {
 public:
  CArchiveExtractCallback(const sevenzip::CRuntime& runtime, C7ZipOutStream* stream,
                          const std::u16string& password);
  ~CArchiveExtractCallback();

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
  const sevenzip::CRuntime& m_runtime;
  C7ZipOutStream* m_pStream;
  std::wstring m_strPassword;
  sevenzip::CComPtr<C7ZipOutStreamWrap> m_pWrap;
  int32_t m_iOperationResult = -1;
};

// ICompressCodecsInfo over the codecs of all handlers of a loader, in handler order.
class C7ZipCompressCodecsInfo final : public vn7z::ICompressCodecsInfo,
                                      public sevenzip::CComRefCounted<C7ZipCompressCodecsInfo> {
 public:
  explicit C7ZipCompressCodecsInfo(std::vector<const C7ZipDllHandler*> handlers);
  ~C7ZipCompressCodecsInfo() = default;

  vn7z::HRESULT QueryInterface(const vn7z::GUID& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  vn7z::HRESULT GetNumMethods(uint32_t* numMethods) override;
  vn7z::HRESULT GetProperty(uint32_t index, vn7z::PROPID propID, vn7z::PROPVARIANT* value) override;
  vn7z::HRESULT CreateDecoder(uint32_t index, const vn7z::GUID* iid, void** coder) override;
  vn7z::HRESULT CreateEncoder(uint32_t index, const vn7z::GUID* iid, void** coder) override;

 private:
  // The handler and its own index for a method number across all handlers.
  bool Locate(uint32_t index, const C7ZipDllHandler** handler, uint32_t* local) const;

  std::vector<const C7ZipDllHandler*> m_vHandlers;
};

// Makes a library string (freed by the library) from wchar_t text; E_OUTOFMEMORY when it cannot.
vn7z::HRESULT MakeLibraryString(const sevenzip::CRuntime& runtime, const std::wstring& text, vn7z::BSTR* out);

}  // namespace cg

#endif  // CG_ARCHIVE_SEVENZIP_COMOBJECTS_H_

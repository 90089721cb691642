// The 7-Zip codec library's published archive interfaces, declared here once for the two callers
// that load the library (7z.so): the engine's archive extractor and the module's archive layer.
// Declarations only, written from the published interface documentation; the code that calls them
// lives with each caller.
//
// Binary layout of the library as Debian builds it for Linux x86_64 (7-Zip 26, found by asking the
// library itself and checked by tests/archive/sevenzip_abi_test.cpp):
//   - calling convention: the platform's C++ ABI (System V; STDMETHODCALLTYPE is empty), the
//     object first; results are 32-bit HRESULT values;
//   - IUnknown has exactly QueryInterface, AddRef, Release: the module property kInterfaceType
//     (GetModuleProp) answers 0, "no virtual destructor in IUnknown", so interface methods start
//     at slot 3 and objects we hand to the library must not put a destructor before them;
//   - OLECHAR is wchar_t (32-bit); a BSTR points behind a 32-bit byte count, allocated and freed
//     by the library's own SysAllocString / SysFreeString (exported; we call those, never malloc);
//   - PROPVARIANT is 16 bytes: a 16-bit type, three reserved 16-bit words, an 8-byte value.
// The interface ids are {23170F69-40C1-278A-0000-00gg00ii0000} with the group gg and id ii below;
// the library exports its own copies as IID_<name>, which the tests compare with ours.
#ifndef VNDLP_COMMON_VN7ZIPAPI_H_
#define VNDLP_COMMON_VN7ZIPAPI_H_

#include <cstdint>

namespace vn7z {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using OLECHAR = wchar_t;
using BSTR = OLECHAR*;

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kE_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kE_NEEDPASSWORD = static_cast<HRESULT>(0x80040001u);
inline constexpr HRESULT kCLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// {23170F69-40C1-278A-0000-00gg00ii0000}
constexpr GUID SevenZipIid(uint8_t group, uint8_t id) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0, 0, 0, group, 0, id, 0, 0}};
}

inline constexpr GUID kIID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID kIID_ISequentialInStream = SevenZipIid(3, 0x01);
inline constexpr GUID kIID_ISequentialOutStream = SevenZipIid(3, 0x02);
inline constexpr GUID kIID_IInStream = SevenZipIid(3, 0x03);
inline constexpr GUID kIID_IOutStream = SevenZipIid(3, 0x04);
inline constexpr GUID kIID_IStreamGetSize = SevenZipIid(3, 0x06);
inline constexpr GUID kIID_IProgress = SevenZipIid(0, 0x05);
inline constexpr GUID kIID_ICompressCodecsInfo = SevenZipIid(4, 0x60);
inline constexpr GUID kIID_ISetCompressCodecsInfo = SevenZipIid(4, 0x61);
inline constexpr GUID kIID_ICryptoGetTextPassword = SevenZipIid(5, 0x10);
inline constexpr GUID kIID_IArchiveOpenCallback = SevenZipIid(6, 0x10);
inline constexpr GUID kIID_IArchiveExtractCallback = SevenZipIid(6, 0x20);
inline constexpr GUID kIID_IArchiveOpenVolumeCallback = SevenZipIid(6, 0x30);
inline constexpr GUID kIID_IInArchiveGetStream = SevenZipIid(6, 0x40);
inline constexpr GUID kIID_IArchiveOpenSetSubArchiveName = SevenZipIid(6, 0x50);
inline constexpr GUID kIID_IInArchive = SevenZipIid(6, 0x60);

// Variant types used by the archive interfaces.
inline constexpr VARTYPE kVT_EMPTY = 0;
inline constexpr VARTYPE kVT_BSTR = 8;
inline constexpr VARTYPE kVT_BOOL = 11;
inline constexpr VARTYPE kVT_UI4 = 19;
inline constexpr VARTYPE kVT_UI8 = 21;
inline constexpr VARTYPE kVT_FILETIME = 64;

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int16_t boolVal;  // VARIANT_BOOL: -1 true, 0 false
    uint32_t ulVal;
    uint64_t uhVal;
    BSTR bstrVal;
    uint8_t raw[8];
  };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Handler (format) properties of GetHandlerProperty2.
namespace handler_prop {
inline constexpr PROPID kName = 0;
inline constexpr PROPID kClassID = 1;
inline constexpr PROPID kExtension = 2;
inline constexpr PROPID kAddExtension = 3;
inline constexpr PROPID kUpdate = 4;
inline constexpr PROPID kKeepName = 5;
inline constexpr PROPID kSignature = 6;
inline constexpr PROPID kMultiSignature = 7;  // signatures, each behind a one-byte length
inline constexpr PROPID kSignatureOffset = 8;
}  // namespace handler_prop

// Codec method properties of GetMethodProperty.
namespace method_prop {
inline constexpr PROPID kID = 0;
inline constexpr PROPID kName = 1;
inline constexpr PROPID kDecoder = 2;  // class id of the decoder (binary)
inline constexpr PROPID kEncoder = 3;
}  // namespace method_prop

// Item and archive properties (kpid...).
namespace item_prop {
inline constexpr PROPID kMainSubfile = 1;
inline constexpr PROPID kPath = 3;
inline constexpr PROPID kName = 4;
inline constexpr PROPID kExtension = 5;
inline constexpr PROPID kIsDir = 6;
inline constexpr PROPID kSize = 7;
inline constexpr PROPID kPackSize = 8;
inline constexpr PROPID kEncrypted = 15;
}  // namespace item_prop

// GetModuleProp ids and the interface types it reports.
namespace module_prop {
inline constexpr PROPID kInterfaceType = 0;
inline constexpr PROPID kVersion = 1;
inline constexpr uint32_t kInterfaceNoVirtualDestructor = 0;
}  // namespace module_prop

// IArchiveExtractCallback modes and results.
inline constexpr int32_t kAskExtract = 0;
inline constexpr int32_t kAskTest = 1;
inline constexpr int32_t kAskSkip = 2;
inline constexpr int32_t kOpResultOk = 0;
inline constexpr int32_t kOpResultWrongPassword = 9;

// Seek origins of IInStream / IOutStream (as SEEK_SET, SEEK_CUR, SEEK_END).
inline constexpr uint32_t kSeekSet = 0;
inline constexpr uint32_t kSeekCur = 1;
inline constexpr uint32_t kSeekEnd = 2;

// The library's IUnknown: three slots, no destructor (see above). Implementations delete
// themselves in Release; the destructor is protected and not virtual here.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ISequentialInStream : public IUnknown {
 public:
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialInStream() = default;
};

class IInStream : public ISequentialInStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;

 protected:
  ~IInStream() = default;
};

class IStreamGetSize : public IUnknown {
 public:
  virtual HRESULT GetSize(uint64_t* size) = 0;

 protected:
  ~IStreamGetSize() = default;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialOutStream() = default;
};

class IOutStream : public ISequentialOutStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t newSize) = 0;

 protected:
  ~IOutStream() = default;
};

class IProgress : public IUnknown {
 public:
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;

 protected:
  ~IProgress() = default;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

 protected:
  ~IArchiveOpenCallback() = default;
};

class IArchiveExtractCallback : public IProgress {
 public:
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream,
                            int32_t askExtractMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT SetOperationResult(int32_t opRes) = 0;

 protected:
  ~IArchiveExtractCallback() = default;
};

class IArchiveOpenVolumeCallback : public IUnknown {
 public:
  virtual HRESULT GetProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(const wchar_t* name, IInStream** inStream) = 0;

 protected:
  ~IArchiveOpenVolumeCallback() = default;
};

class IArchiveOpenSetSubArchiveName : public IUnknown {
 public:
  virtual HRESULT SetSubArchiveName(const wchar_t* name) = 0;

 protected:
  ~IArchiveOpenSetSubArchiveName() = default;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword() = default;
};

class IInArchiveGetStream : public IUnknown {
 public:
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;

 protected:
  ~IInArchiveGetStream() = default;
};

class ICompressCodecsInfo : public IUnknown {
 public:
  virtual HRESULT GetNumMethods(uint32_t* numMethods) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT CreateDecoder(uint32_t index, const GUID* iid, void** coder) = 0;
  virtual HRESULT CreateEncoder(uint32_t index, const GUID* iid, void** coder) = 0;

 protected:
  ~ICompressCodecsInfo() = default;
};

class ISetCompressCodecsInfo : public IUnknown {
 public:
  virtual HRESULT SetCompressCodecsInfo(ICompressCodecsInfo* compressCodecsInfo) = 0;

 protected:
  ~ISetCompressCodecsInfo() = default;
};

class IInArchive : public IUnknown {
 public:
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                       IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                          IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID,
                                         VARTYPE* varType) = 0;

 protected:
  ~IInArchive() = default;
};

// The library's exports (resolved by name with dlsym).
using PFuncGetNumberOfFormats = HRESULT (*)(uint32_t* numFormats);
using PFuncGetNumberOfMethods = HRESULT (*)(uint32_t* numMethods);
using PFuncGetHandlerProperty = HRESULT (*)(PROPID propID, PROPVARIANT* value);
using PFuncGetHandlerProperty2 = HRESULT (*)(uint32_t formatIndex, PROPID propID,
                                             PROPVARIANT* value);
using PFuncGetMethodProperty = HRESULT (*)(uint32_t codecIndex, PROPID propID, PROPVARIANT* value);
using PFuncCreateObject = HRESULT (*)(const GUID* classId, const GUID* iid, void** object);
using PFuncCreateCoder = HRESULT (*)(uint32_t index, const GUID* iid, void** coder);
using PFuncSetLargePageMode = HRESULT (*)();
using PFuncGetModuleProp = HRESULT (*)(PROPID propID, PROPVARIANT* value);
using PFuncSysAllocString = BSTR (*)(const OLECHAR* text);
using PFuncSysAllocStringByteLen = BSTR (*)(const char* bytes, uint32_t length);
using PFuncSysFreeString = void (*)(BSTR text);
using PFuncSysStringByteLen = uint32_t (*)(BSTR text);
using PFuncVariantClear = HRESULT (*)(PROPVARIANT* value);

}  // namespace vn7z

#endif  // VNDLP_COMMON_VN7ZIPAPI_H_

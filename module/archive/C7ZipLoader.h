// The 7-Zip layer: archives as plain objects over the codec library 7z.so.
//
// How it works. The loader stands on the engine's client of the codec library (engine/archive):
// each loaded library ("handler") is that client's CodecLibrary, whose format table (each format's
// name, class id, extensions and signatures) is read once per process and shared with the
// engine's archive extractor. To open a stream it picks one format per
// handler, either by the stream's extension or by signature (the bytes at the format's signature
// offset; a "dmg" format also looks 512 bytes before the end, where its trailer lies), creates that
// format's IInArchive and opens the stream through wrappers that turn our C7ZipInStream into the
// library's IInStream. An archive that is a single compressed file of another archive (a
// "main sub-file") opens as the inner archive. Members are read by index; extraction asks the
// library for one member and hands it our C7ZipOutStream.
//
// The library's binary interface (IUnknown without a destructor slot, 32-bit wchar_t BSTRs) is
// described in Common/Vn7ZipApi.h; a library whose module properties report another interface type
// is refused instead of being called through a wrong layout.
//
// Threads: one loader, its archives and items are used by one thread at a time. Loaders share only
// the libraries' tables, which never change after loading.
#ifndef CG_ARCHIVE_C7ZIPLOADER_H_
#define CG_ARCHIVE_C7ZIPLOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/VnStream.h"
#include "platform/Module.h"

namespace cg {

// Last error codes of the loader.
inline constexpr int k7ZipNoError = 0;
inline constexpr int k7ZipOtherError = 1;
inline constexpr int k7ZipNotInitialized = 2;
inline constexpr int k7ZipNeedPassword = 3;
inline constexpr int k7ZipNoFormat = 4;

// Common base of the layer's listed objects.
class C7ZipObject {
 public:
  virtual ~C7ZipObject() = default;
};

// Owning list of objects; clearing or destroying it deletes them.
class C7ZipObjectPtrArray {
 public:
  C7ZipObjectPtrArray() = default;
  ~C7ZipObjectPtrArray() { clear(); }
  C7ZipObjectPtrArray(const C7ZipObjectPtrArray&) = delete;
  C7ZipObjectPtrArray& operator=(const C7ZipObjectPtrArray&) = delete;

  void push_back(C7ZipObject* object) { m_vObjects.push_back(object); }
  size_t size() const { return m_vObjects.size(); }
  C7ZipObject* operator[](size_t i) const { return m_vObjects[i]; }
  void clear();

 private:
  std::vector<C7ZipObject*> m_vObjects;
};

// One member of an opened archive. Owned by its archive; valid while the archive lives.
class C7ZipArchiveItem : public C7ZipObject {
 public:
  virtual std::u16string GetFullPath() const = 0;
  virtual uint64_t GetSize() const = 0;
  virtual bool IsDir() const = 0;
  virtual bool IsEncrypted() const = 0;  // member property 15 is a set boolean
  virtual uint32_t GetArchiveIndex() const = 0;
  // A password for this member alone, used when the archive has none.
  virtual void SetItemPassword(const std::u16string& password) = 0;
  virtual const std::u16string& GetItemPassword() const = 0;
};

// An opened archive. Owns its items. Destroying it closes the library object.
class C7ZipArchive : public C7ZipObject {
 public:
  virtual bool GetItemCount(uint32_t* count) = 0;
  // *item is the member at `index` (owned by the archive); false beyond the end.
  virtual bool GetItemInfo(uint32_t index, C7ZipArchiveItem** item) = 0;
  // Extracts one member into `stream`. True only when the library reported the member extracted
  // without error (a wrong password or damaged data is a failure, even when bytes were written).
  virtual bool Extract(const C7ZipArchiveItem* item, C7ZipOutStream* stream) = 0;
  virtual void Close() = 0;
  // The password used for extraction (wiped from memory when replaced or destroyed).
  virtual void SetArchivePassword(const std::u16string& password) = 0;
  virtual bool IsPasswordSet() const = 0;
  // The name of the format that opened the stream ("zip", "7z", ...).
  virtual std::u16string GetFormatName() const = 0;
};

class C7ZipDllHandler;

// The library object.
class C7ZipLoader {
 public:
  C7ZipLoader();
  ~C7ZipLoader();
  C7ZipLoader(const C7ZipLoader&) = delete;
  C7ZipLoader& operator=(const C7ZipLoader&) = delete;

  // Reads the format table of `module` (a library the caller loaded and keeps loaded; without one
  // the loader loads "7z.so" from the search path, then /usr/lib/p7zip/7z.so). Further codec
  // libraries in the folders "Codecs" and "Formats" next to the main library are loaded as further
  // handlers. True when the main library is usable; calling it again answers true at once.
  bool Initialize(platform::ModuleHandle module = nullptr);
  bool IsInitialized() const { return m_bInitialized; }

  // Every extension of every format, in handler and format order (duplicates stay). False when
  // not initialised.
  bool GetSupportedExts(std::vector<std::u16string>* extensions) const;

  // Opens `stream` (which must outlive the archive) by its extension, or by signature when
  // `bySignature` is true (or the extension is empty). On success *archive owns the opened
  // archive; on failure it is null and GetLastError() says why. With a password, encrypted
  // headers can be read.
  bool OpenArchive(C7ZipInStream* stream, std::unique_ptr<C7ZipArchive>* archive, bool bySignature,
                   const std::u16string& password = std::u16string());

  int GetLastError() const { return m_iLastError; }
  size_t HandlerCount() const { return m_handlers.size(); }
  // The library of handler `i` (for tests and diagnostics).
  const C7ZipDllHandler* Handler(size_t i) const;

 private:
  void LoadFurtherHandlers(const std::string& mainLibraryPath);

  bool m_bInitialized = false;
  int m_iLastError = k7ZipNoError;
  C7ZipObjectPtrArray m_handlers;
};

}  // namespace cg

#endif  // CG_ARCHIVE_C7ZIPLOADER_H_

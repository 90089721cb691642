// ZipPackage: the parts of a zip-based document (Office Open XML, OpenDocument).
//
// Parts are read with libzip (zlib's inflate): documents are read far more often than any other
// archive, and zlib unpacks their many small parts for less than the 7-Zip codec library does. A
// package libzip refuses to open (a damaged central directory, say) and a part it cannot unpack
// (a method it lacks, damaged data) are read through the 7-Zip codec library, as every other
// archive is, so no document is read less than before.
//
// A part is read whole into memory, never beyond a cap: the file limit, what is left of the scan's
// total, and the ratio limit (a part may unpack to at most max_ratio times its packed size, with
// a floor of 1 MiB). A part that would grow past its cap is not read, and the reason is noted, so
// a document bomb costs the cap and no more. Part names are compared exactly, with '/' separators.
//
// Threads: one extraction; the libraries underneath are shared.
#ifndef VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_
#define VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_

#include <memory>
#include <string>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/archive/SevenZipCodec.h"
#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class ZipPackage {
 public:
  // Opens `bytes` (kept alive by the caller) as a zip. Answers null when it is not one.
  static std::unique_ptr<ZipPackage> Open(std::string_view bytes);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // The part names (files only), in the zip's order.
  const std::vector<std::string>& Names() const { return m_vNames; }
  bool Has(std::string_view name) const { return Find(name) >= 0; }
  // The size the zip declares for part `name` (0 when missing): a hint, never trusted as a bound.
  uint64_t DeclaredSize(std::string_view name) const;
  // Reads part `name` into *bytes within the caps; false (noted through `sink`) when it is
  // missing, over a cap, encrypted or damaged. `document` names the document in notes.
  bool Read(std::string_view name, const EngineLimits& limits, ExtractSink& sink,
            const std::string& document, std::string* bytes);
  // Bytes read from the package so far.
  uint64_t BytesRead() const { return m_uRead; }

 private:
  struct Part {
    uint64_t index = 0;  // in the reader that listed it
    uint64_t size = 0;
    uint64_t packSize = 0;  // 0 when not known
    bool encrypted = false;
    bool unpackable = true;  // libzip has the method (always true in 7-Zip's listing)
  };

  ZipPackage() = default;
  int Find(std::string_view name) const;
  void Add(std::string name, const Part& part);
  bool OpenWithLibzip();
  bool OpenWithSevenZip();
  // The part through libzip; kFailed when libzip cannot read it (the caller tries 7-Zip).
  ExtractStatus ReadWithLibzip(const Part& part, uint64_t cap, std::string* bytes);
  ExtractStatus ReadWithSevenZip(std::string_view name, uint64_t cap, std::string* bytes);

  std::string_view m_bytes;
  void* m_pZip = nullptr;                       // libzip's zip_t, when it opened the package
  std::unique_ptr<SevenZipArchive> m_pArchive;  // 7-Zip's reading, opened when needed
  // Tables by part name, looked up by a view of the name without a string made for each look-up
  // (a presentation of 20,000 slides looks up 40,000 names).
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  template <typename Value>
  using ByName = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;
  ByName<uint32_t> m_mapSevenZip;  // name to 7-Zip's member index
  bool m_bSevenZipTried = false;
  std::vector<std::string> m_vNames;
  std::vector<Part> m_vParts;  // by position in m_vNames
  ByName<int> m_mapPosition;   // name to its position in m_vNames
  uint64_t m_uRead = 0;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_

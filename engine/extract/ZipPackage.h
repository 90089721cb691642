// ZipPackage: the parts of a zip-based document (Office Open XML, OpenDocument), read through the
// 7-Zip codec library like every other archive the engine opens.
//
// A part is read whole into memory, never beyond a cap: the file limit, what is left of the scan's
// total, and the ratio limit (a part may unpack to at most max_ratio times its packed size, with
// a floor of 1 MiB). A part that would grow past its cap is not read, and the reason is noted, so
// a document bomb costs the cap and no more. Part names are compared exactly, with '/' separators.
//
// Threads: one extraction; the library underneath is shared.
#ifndef VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_
#define VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/archive/SevenZipCodec.h"
#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class ZipPackage {
 public:
  // Opens `bytes` (kept alive by the caller) as a zip. Answers null when it is not one or the
  // codec library is not there.
  static std::unique_ptr<ZipPackage> Open(std::string_view bytes);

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
  ZipPackage() = default;
  int Find(std::string_view name) const;

  std::unique_ptr<SevenZipArchive> m_pArchive;
  std::vector<std::string> m_vNames;
  std::vector<uint32_t> m_vIndex;                      // by name: the member index
  std::unordered_map<std::string, int> m_mapPosition;  // name to its position in m_vNames
  uint64_t m_uRead = 0;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_ZIPPACKAGE_H_

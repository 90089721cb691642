// Zip-based documents: Office Open XML (docx, xlsx, pptx and their macro and template variants)
// and OpenDocument (odt, ods, odp, ...), read through the 7-Zip codec library.
//
// The kind comes from the package itself, never from the name, and not only from libmagic (which
// reads the first member's name and misses packages written in another order): a zip with a
// "[Content_Types].xml" that declares a main document part is Office Open XML, a zip whose
// "mimetype" part names an OpenDocument type is OpenDocument. Any other zip is handed to the
// archive extractor, so its members are scanned as files.
//
// The document's text (body, headers and footers, notes, comments, cells with shared strings,
// slides and notes, document properties) becomes one text node below the file; embedded objects
// (Office "embeddings/" parts, OpenDocument object files) become files one level deeper, which
// the engine recognizes and extracts in turn. Every part is read within the limits (ZipPackage).
#ifndef VNDLP_ENGINE_EXTRACT_ZIPDOCUMENTEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_ZIPDOCUMENTEXTRACTOR_H_

#include "engine/extract/Extractor.h"
#include "engine/extract/TextOutput.h"
#include "engine/extract/ZipPackage.h"

namespace vndlp::engine {

class ZipDocumentExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "zip-document"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

// True when `bytes` are a zip that names itself a document: a member "[Content_Types].xml"
// (Office Open XML), or a member "mimetype" whose stored text names an OpenDocument type. Reads
// the first local header and else the central directory's names (bounded); a sniff, not a
// check: the member list the codec library reads decides (Accepts).
bool StartsAsZipDocument(std::string_view bytes);

// The two document families. Each answers false when the package is not of its family (nothing
// extracted then); on true, *mime is the document's content type.
bool ExtractOfficeOpenXml(ZipPackage& package, const FileFacts& facts, const EngineLimits& limits,
                          ExtractSink& sink, std::string* mime);
bool ExtractOpenDocument(ZipPackage& package, const FileFacts& facts, const EngineLimits& limits,
                         ExtractSink& sink, std::string* mime);

// Adds the package parts that `isObject` selects as files below the document (embedded objects),
// within the member limit.
template <class Predicate>
void AddEmbeddedParts(ZipPackage& package, const EngineLimits& limits, ExtractSink& sink,
                      const std::string& document, Predicate isObject) {
  uint32_t added = 0;
  for (const std::string& name : package.Names()) {
    if (!isObject(name)) continue;
    if (added >= limits.maxArchiveMembers) {
      sink.Note(document + ": member limit " + std::to_string(limits.maxArchiveMembers) +
                " reached, further embedded objects are not extracted");
      return;
    }
    std::string bytes;
    if (!package.Read(name, limits, sink, document, &bytes) || bytes.empty()) continue;
    ++added;
    sink.AddFile(name, std::move(bytes));
  }
}

// Part names in natural order: "slide2.xml" before "slide10.xml".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_ZIPDOCUMENTEXTRACTOR_H_

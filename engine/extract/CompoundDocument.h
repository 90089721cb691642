// What the compound-file document extractors (Word, Excel and PowerPoint 97-2003) share: telling
// whether a file holds their main stream, opening it at that stream, and reading a stream within
// the byte limits with a note when it is damaged or cut.
#ifndef VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_
#define VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/extract/CompoundFile.h"
#include "engine/extract/Extractor.h"

namespace vndlp::engine {

// True when `bytes` are a compound file whose root storage holds a stream named `name`.
bool HasRootStream(std::string_view bytes, std::u16string_view name);

// Opens `bytes` as a compound file and sets *main to its root stream `name`. A file that does
// not open or lacks the stream is noted through `sink` (prefixed with `what`) and answers nullptr;
// a damaged one that opens is noted and answered.
std::unique_ptr<CompoundFile> OpenCompoundDocument(std::string_view bytes, std::u16string_view name,
                                                   const std::string& what, ExtractSink& sink,
                                                   const CompoundStream** main);

// Reads at most `cap` bytes of `stream`. A broken chain or a stream cut at `cap` is noted through
// `sink` (prefixed with `what`); the bytes read so far are answered either way.
std::string ReadDocumentStream(const CompoundFile& file, const CompoundStream& stream, uint64_t cap,
                               const std::string& what, ExtractSink& sink);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_

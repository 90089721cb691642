// What the compound-file document extractors (Word and Excel 97-2003) share: telling whether a
// file holds their main stream, and reading a stream within the byte limits with a note when it
// is damaged or cut.
#ifndef VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_
#define VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/extract/CompoundFile.h"
#include "engine/extract/Extractor.h"

namespace vndlp::engine {

// True when `bytes` are a compound file whose root storage holds a stream named `name`.
bool HasRootStream(std::string_view bytes, std::u16string_view name);

// Reads at most `cap` bytes of `stream`. A broken chain or a stream cut at `cap` is noted through
// `sink` (prefixed with `what`); the bytes read so far are answered either way.
std::string ReadDocumentStream(const CompoundFile& file, const CompoundStream& stream, uint64_t cap,
                               const std::string& what, ExtractSink& sink);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_COMPOUNDDOCUMENT_H_

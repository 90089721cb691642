// Plain-text files in UTF-8 (with or without a byte-order mark), UTF-16 (with or without a mark)
// and GB18030/GBK, and whatever else the text decoder can guess.
//
// How the encoding is found without reading a large file twice:
//   1. A UTF-16 mark, or NUL bytes in the first 4 KiB (UTF-16 text of mostly ASCII letters), hands
//      the whole content to the text decoder, which guesses UTF-16 byte order by shape.
//   2. Otherwise the content is checked for UTF-8 validity on samples: the first 64 KiB whole, and
//      16 windows of 4 KiB spread over the rest. When every sample is valid, the file is UTF-8 and
//      its bytes are scanned where they lie (no copy), without the mark.
//   3. Otherwise the text decoder guesses the code page (GB18030 for Chinese text) and converts.
// A file that is UTF-8 in every sample but not elsewhere is scanned as UTF-8: its invalid bytes are
// kept as they are, so only text in another encoding inside it would be missed.
#ifndef VNDLP_ENGINE_EXTRACT_PLAINTEXTEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_PLAINTEXTEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class PlainTextExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "plain-text"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
  std::string RefineMimeType(const FileFacts& facts) const override;
};

// Step 2 above, exposed for tests.
bool SampledUtf8Valid(std::string_view bytes);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_PLAINTEXTEXTRACTOR_H_

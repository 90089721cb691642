// PDF documents through poppler-cpp: the text of every page in content order, then the files
// attached to the document (embedded files), which become files one level deeper.
//
// An encrypted PDF opens with the root file's password (as user and owner password); without one
// that opens it, it is noted and decided on its bytes alone. Pages are read one at a time, and the
// time and text limits are checked between pages. poppler's own diagnostics are silenced (a
// hostile file would otherwise flood the host's error output).
#ifndef VNDLP_ENGINE_EXTRACT_PDFEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_PDFEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class PdfExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "pdf"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_PDFEXTRACTOR_H_

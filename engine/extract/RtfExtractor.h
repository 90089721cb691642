// Rich Text Format documents: the text a reader sees.
//
// How it reads. RTF is a stream of groups ({...}), control words (\par, \u8364, \'e4) and plain
// bytes. The reader keeps a stack of group states (skip this destination? which font, hence which
// code page? how many fallback characters follow a \u?) and emits text as it goes:
//   - destinations that hold no reader-visible text (font, colour and style tables, pictures,
//   object
//     data, field instructions, themes, any "\*" destination) are skipped; the font table is read
//     for each font's character set, so that \'hh bytes in a Chinese font decode as GBK even in a
//     document whose default code page is 1252;
//   - \uN is a UTF-16 unit (surrogate pairs joined), followed by \ucN fallback characters that are
//     skipped; runs of \'hh bytes are decoded together in the current code page (double-byte code
//     pages split characters across two escapes);
//   - \par, \line, \row, \page end lines; \tab and \cell are tabs; \binN skips N raw bytes.
// Group nesting deeper than 512 is flattened, and every loop is bounded by the input and the
// limits object.
#ifndef VNDLP_ENGINE_EXTRACT_RTFEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_RTFEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class RtfExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "rtf"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_RTFEXTRACTOR_H_

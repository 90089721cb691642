// Word 97-2003 binary documents (.doc): compound files whose root holds a "WordDocument" stream.
//
// How it reads. The WordDocument stream opens with the FIB (file information block): a fixed
// base (identifier 0xA5EC, flags: encrypted? which table stream, "1Table" or "0Table"?), then
// three arrays whose counts precede them (16-bit values, 32-bit values with the character counts,
// and (offset, length) pairs into the table stream). Pair 33 locates the Clx in the table stream:
// formatting records, then the piece table, which maps ranges of character positions to where
// their text lies in the WordDocument stream, either as 8-bit windows-1252 bytes ("compressed")
// or as UTF-16LE. Every piece is read in character order (the main text, then footnotes,
// headers, comments and text boxes, which follow it in the same character stream), decoded to
// UTF-8 and written through WordTextWriter, which hides field codes and turns Word's control
// characters into line breaks and tabs. The text is one text below the file.
//
// The content type stays "application/msword" whatever libmagic said of the container, so that
// file-type rules on "doc" apply. An encrypted document is noted and decided on its type and
// bytes. Other compound files are not accepted (Excel 97-2003 workbooks have their own extractor).
// Every offset and count is checked against the stream it points into; a piece that lies (partly)
// past its stream is cut to what is there and noted, and the document is decided on the text read.
#ifndef VNDLP_ENGINE_EXTRACT_WORDBINARYEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_WORDBINARYEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class WordBinaryExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "word-binary"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
  std::string RefineMimeType(const FileFacts& facts) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_WORDBINARYEXTRACTOR_H_

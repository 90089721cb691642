// PowerPoint 97-2003 presentations (.ppt): compound files whose root holds a "PowerPoint Document"
// stream.
//
// How it reads. The stream is a tree of records (PowerPointRecords.h). Text lives in atoms:
// TextCharsAtom (UTF-16LE) and TextBytesAtom (one byte per char, the low byte of UTF-16) hold the
// text of slides and notes, CString (UTF-16LE) titles, names and comments. Every record is walked
// depth-first in stored order and each text atom becomes its own line(s); carriage returns
// (paragraphs) and vertical tabs (line breaks) inside an atom become line breaks. Slide order
// (the persist directory) is not followed: a rule needs the words, not their order on screen.
//
// The content type stays "application/vnd.ms-powerpoint" whatever libmagic said of the
// container, so that file-type rules on "ppt" and "ole" apply. An encrypted presentation (an
// "EncryptedSummary" stream or a CryptSession10Container record) is noted and decided on its type
// and bytes. A record longer than its container or the stream, or containers nested too deep, are
// noted, and the presentation is decided on the text read.
#ifndef VNDLP_ENGINE_EXTRACT_POWERPOINTBINARYEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_POWERPOINTBINARYEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class PowerPointBinaryExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "powerpoint-binary"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
  std::string RefineMimeType(const FileFacts& facts) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_POWERPOINTBINARYEXTRACTOR_H_

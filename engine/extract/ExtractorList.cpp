// The one list of content extractors. A new extractor is added here, in the order it should be
// asked (more specific formats first, plain text last).
#include "engine/extract/ArchiveExtractor.h"
#include "engine/extract/Extractor.h"
#include "engine/extract/PlainTextExtractor.h"

namespace vndlp::engine {

const std::vector<const ContentExtractor*>& ExtractorList() {
  static const ArchiveExtractor kArchive;
  static const PlainTextExtractor kPlainText;
  static const std::vector<const ContentExtractor*> kList = {&kArchive, &kPlainText};
  return kList;
}

}  // namespace vndlp::engine

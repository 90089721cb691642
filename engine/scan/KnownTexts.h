// KnownTexts: the text recently extracted from documents, by the digest of their bytes, so that a
// document scanned again (printed a second time after it was blocked, copied and then printed) is
// matched without being extracted again. Matching, the decision, the incident and every window
// then come from the scan as before: only the extraction is skipped.
//
// A document is known by the content digest of its bytes: the caller's (CVnEmbedFile::
// contentDigest) when it lends one, else the engine's own, both made by the one helper on several
// threads. A new text is kept only when the engine's digest of the bytes, taken after the
// extraction, is the one it is kept under: a file changed while it was read is not kept.
//
// Extraction reads nothing but the file's bytes and the limits, which are the engine's own; an
// extraction is kept only when it ran to its end (no note, nothing cut, no password) and gave
// texts alone (a document with files inside is extracted every time). It is reused only where it
// would have run the same way: with at least the room (the scan's remaining bytes, the unpack room
// of the caller's file) it had, whose unpacking is then taken again.
//
// Bounded by the bytes of text kept ("known_text_bytes" of vndlp.conf); the least recently used
// document goes first. Thread-safe; a reused entry stays alive with the output that points into it.
#ifndef VNDLP_ENGINE_SCAN_KNOWNTEXTS_H_
#define VNDLP_ENGINE_SCAN_KNOWNTEXTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest/ContentDigest.h"
#include "engine/scan/DigestKey.h"
#include "engine/scan/DigestLru.h"

namespace vndlp::contentextractor {
class CVnContentExtractor;
}

namespace vndlp::engine {

// One document's extraction as it was kept.
struct KnownExtraction {
  std::vector<std::string> texts;
  std::string mimeType;  // the type the file is decided with
  contentextractor::CVnContentExtractor* extractor = nullptr;
  uint64_t remainingBytes = 0;  // the scan's room when it was extracted
  uint64_t unpackRoom = 0;      // the unpack room then, and what the extraction took of it
  uint64_t unpacked = 0;
  size_t Bytes() const {
    size_t total = mimeType.size();
    for (const std::string& text : texts) total += text.size();
    return total;
  }
};

class KnownTexts : public SharedByBytes<KnownExtraction> {
 public:
  using Key = DigestKey;
  using Extraction = KnownExtraction;

  explicit KnownTexts(uint64_t maxBytes) : SharedByBytes(maxBytes) {}
  KnownTexts(const KnownTexts&) = delete;
  KnownTexts& operator=(const KnownTexts&) = delete;

  // The key of a file of `fileBytes` bytes whose content digest (cg::DigestContent) is `content`.
  // False when no digest could be made.
  static bool MakeKey(const cg::ContentDigest& content, uint64_t fileBytes, Key* key);
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_KNOWNTEXTS_H_

// KnownMatches: what matching found in a text the engine kept of a document (KnownTexts), so that
// the same document sent again under the same policy is decided without matching its text again.
// A document that hit a rule is decided, and its incident written, on every send; what the
// incident shows (the rules, their counts, positions, snippets, fingerprints, sentences, and for an
// explained scan the candidates turned down) comes from the outcome kept here exactly as matching
// made it, so the second decision equals the first in everything but its time.
//
// An outcome is known by a SHA-256 over the kept text's key (the document's bytes), the text's
// place among the document's texts, the part of the input it belongs to, which of the policy's
// channel conditions the input's channel meets, and whether the scan is explained. Each engine (one
// policy) has its own; a new policy starts empty. Outcomes are kept only from a scan that read
// everything (no limit cut in, no time ran out, no payload left undecoded).
//
// Bounded by the bytes the outcomes take ("known_match_bytes" of vndlp.conf; each one counts at
// least kEntryBytes, so the bound also bounds the entries); the least recently used goes first.
// Thread-safe.
#ifndef VNDLP_ENGINE_SCAN_KNOWNMATCHES_H_
#define VNDLP_ENGINE_SCAN_KNOWNMATCHES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnResult.h"
#include "engine/match/PatternSet.h"
#include "engine/scan/DigestKey.h"
#include "engine/scan/DigestLru.h"

namespace vndlp::engine {

// What the fingerprints, record sets and semantic features found in a text, for one rule: the
// items that hit, their positions (UTF-8 bytes of the text), similarities and sentences.
struct DocumentHit {
  std::vector<uint32_t> items;
  std::vector<std::vector<policyengine::CVnPosition>> positions;  // by item
  std::vector<policyengine::CVnFingerprintData> fingerprints;
  std::vector<std::string> texts;
};

// Everything matching one text leaves for the tree's evaluation and its explanation.
struct MatchOutcome {
  std::vector<match::PatternMatch> matches;    // those that count (weak identifiers left out)
  std::vector<uint32_t> ruleCounts;            // by rule id
  std::vector<DocumentHit> documentHits;       // by rule id
  std::vector<match::RejectedMatch> rejected;  // explained scans only
  std::vector<match::PatternMatch> weak;       // explained scans only
  size_t Bytes() const;
};

class KnownMatches : public SharedByBytes<MatchOutcome> {
 public:
  using Key = DigestKey;
  static constexpr uint64_t kEntryBytes = 256;

  explicit KnownMatches(uint64_t maxBytes) : SharedByBytes(maxBytes) {}
  KnownMatches(const KnownMatches&) = delete;
  KnownMatches& operator=(const KnownMatches&) = delete;

  // The key of text number `index` of the document kept under `textKey`, matched for the part
  // `field` of an input whose channel meets the policy's channel conditions as `profile` tells (one
  // byte per target), in an explained scan or not. False when no digest could be made.
  static bool MakeKey(const DigestKey& textKey, uint64_t index, uint32_t field,
                      std::string_view profile, bool explain, Key* key);
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_KNOWNMATCHES_H_

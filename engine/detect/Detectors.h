// The matching side of the advanced rules, run on one text after the pattern scan:
//
//   file fingerprints   the text is winnowed like a sample (Winnowing.h); its selected hashes are
//                       looked up in the policy's fingerprint index. Similarity is the share of
//                       the text's fingerprint found in the sample or of the sample's found in the
//                       text, whichever is larger (a partial copy hits as well as a document that
//                       embeds the whole sample), in percent; a hit needs at least the rule's
//                       minimum and three shared hashes (fewer only for samples that small). The
//                       matched passages are the spans of the shared shingles, merged.
//   exact data match    every run of 1 to max_tokens tokens is normalised and hashed with the salt
//                       and looked up among the stored cell hashes; a record matches when values
//                       of at least min_columns of its columns lie within `window` bytes. The
//                       positions are those values.
//   semantic features   the terms come from the pattern scan; each occurrence adds its weight (a
//                       term counts at most three times); a feature hits at its threshold and is
//                       reported with the sentences its positive terms stand in.
//
// Threads: the indexes are immutable and shared; each call works on the caller's scratch.
#ifndef VNDLP_ENGINE_DETECT_DETECTORS_H_
#define VNDLP_ENGINE_DETECT_DETECTORS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/detect/EdmStore.h"
#include "engine/detect/Tokenizer.h"
#include "engine/detect/Winnowing.h"

namespace vndlp::engine::detect {

struct Span {
  uint32_t from = 0;
  uint32_t to = 0;
};

// Every fingerprint one policy names, loaded once.
struct FingerprintIndex {
  std::vector<std::string> names;
  std::vector<uint32_t> sizes;  // hashes per fingerprint
  std::unordered_map<uint64_t, std::vector<uint32_t>>
      fingerprintsOf;  // hash to fingerprint numbers
};

struct FingerprintMatch {
  uint32_t fingerprint = 0;
  int32_t similarity = 0;  // percent
  uint32_t shared = 0;     // shared hashes
  std::vector<Span> passages;
};

// Compares the text's selected hashes with every fingerprint of the index.
std::vector<FingerprintMatch> MatchFingerprints(const FingerprintIndex& index,
                                                const std::vector<Selected>& selected);

// Whether a match counts for a rule with this minimum similarity.
bool FingerprintHits(const FingerprintMatch& match, const FingerprintIndex& index,
                     int32_t minSimilarity);

struct EdmMatch {
  uint32_t records = 0;      // records of which enough columns were found
  std::vector<Span> values;  // their values, in text order
};

// REQUIRES: `tokens` were made with keepNormalised.
EdmMatch MatchEdm(const StoredEdm& edm, SaltedHasher& hasher, const Tokens& tokens,
                  uint32_t minColumns, uint32_t window);

// The sentence around [from, to) of `text`: back and forth to a sentence end or line break, at most
// `reach` bytes each way, cut at character boundaries.
std::string_view SentenceAround(std::string_view text, uint32_t from, uint32_t to,
                                uint32_t reach = 80);

// Merges overlapping or touching spans (sorted by start first).
std::vector<Span> MergeSpans(std::vector<Span> spans);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_DETECTORS_H_

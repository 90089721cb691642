// Winnowing: the fingerprint of a text, robust to reformatting and partial copies.
//
// How it works. The text is cut into normalised tokens (Tokenizer.h), so layout, case and
// punctuation do not matter. Every run of k consecutive tokens (a shingle) is hashed. Of every
// window of w consecutive shingle hashes, the smallest is selected (the rightmost one on ties);
// a hash selected by several windows in a row is kept once. Two texts that share a passage of at
// least w + k - 1 tokens are then guaranteed to share at least one selected hash, while only about
// 2 / (w + 1) of all shingles are kept, and the selection in a copied passage does not depend on
// what surrounds it. A sample document's fingerprint is the set of its selected hashes; a scanned
// text is fingerprinted the same way and compared hash by hash, and the positions of the shared
// hashes' shingles are the matched passages.
//
// Here k = 5 and w = 4: passages of 8 tokens or more (8 words, or 8 Chinese characters) are found.
//
// Threads: any (no state).
#ifndef VNDLP_ENGINE_DETECT_WINNOWING_H_
#define VNDLP_ENGINE_DETECT_WINNOWING_H_

#include <cstdint>
#include <vector>

#include "engine/detect/Tokenizer.h"

namespace vndlp::engine::detect {

inline constexpr size_t kShingleTokens = 5;
inline constexpr size_t kWinnowWindow = 4;

struct Selected {
  uint64_t hash = 0;
  uint32_t from = 0;  // byte span of the shingle in the text
  uint32_t to = 0;
};

// The selected shingle hashes of `tokens`, in text order. A text shorter than one shingle gives
// one hash over all its tokens (so that a short sample still has a fingerprint); no tokens give
// none.
std::vector<Selected> Winnow(const std::vector<Token>& tokens);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_WINNOWING_H_

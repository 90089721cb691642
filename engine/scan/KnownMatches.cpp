/*
 * Weighs a match outcome for the byte-bounded table and builds its key; Remember takes the weight
 * once, so an outcome must be complete before it is kept.
 */
#include "engine/scan/KnownMatches.h"

#include <algorithm>

namespace vndlp::engine {

size_t MatchOutcome::Bytes() const {
  // An estimate: it goes by element counts and text lengths, not by the capacity the vectors and
  // strings hold.
  size_t total =
      matches.size() * sizeof(match::PatternMatch) + ruleCounts.size() * sizeof(uint32_t) +
      rejected.size() * sizeof(match::RejectedMatch) + weak.size() * sizeof(match::PatternMatch) +
      documentHits.size() * sizeof(DocumentHit);
  for (const match::PatternMatch& hit : matches) total += hit.decoding.size();
  for (const match::PatternMatch& hit : weak) total += hit.decoding.size();
  for (const DocumentHit& hit : documentHits) {
    total += hit.items.size() * sizeof(uint32_t) +
             hit.fingerprints.size() * sizeof(policyengine::CVnFingerprintData);
    for (const auto& list : hit.positions) total += list.size() * sizeof(policyengine::CVnPosition);
    for (const auto& data : hit.fingerprints) total += data.m_strName.size();
    for (const std::string& text : hit.texts) total += text.size();
  }
  // The floor keeps empty outcomes from being free: a bound of 1 MiB holds at most 4096 entries.
  return std::max<size_t>(total, KnownMatches::kEntryBytes);
}

bool KnownMatches::MakeKey(const DigestKey& textKey, uint64_t index, uint32_t field,
                           std::string_view profile, bool explain, Key* key) {
  const std::string_view text(reinterpret_cast<const char*>(textKey.data()), textKey.size());
  // The KeyNumber temporaries live until this full expression ends, so their views are valid
  // during the call.
  return MakeDigestKey("matched text",
                       {text, KeyNumber(index).view(), KeyNumber(field).view(), profile,
                        explain ? std::string_view("explained") : std::string_view()},
                       key);
}

}  // namespace vndlp::engine

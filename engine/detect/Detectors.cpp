/*
 * Finds protected content in a text in two ways. MatchFingerprints counts the hashes a text shares
 * with known samples, and FingerprintHits then decides whether such a match is strong enough.
 * MatchEdm looks up runs of tokens in a table of hashed cells and reports the records of which
 * enough columns stand close together. Both pass their places through MergeSpans, and
 * SentenceAround cuts a readable excerpt around a given range.
 */
#include "engine/detect/Detectors.h"

#include <algorithm>
#include <unordered_set>

namespace vndlp::engine::detect {
namespace {

constexpr uint32_t kMinSharedHashes = 3;
constexpr size_t kMaxCellHits = 1u << 20;  // bounds the work on a text full of protected values

// A three-byte mark is recognised only at its first byte, which SentenceAround has to allow for
// when it walks backwards.
bool IsSentenceEnd(std::string_view text, size_t at) {
  const char c = text[at];
  if (c == '\n' || c == '.' || c == '!' || c == '?' || c == ';') return true;
  // 。！？； as UTF-8: E3 80 82, EF BC 81, EF BC 9F, EF BC 9B
  if (at + 2 < text.size()) {
    const std::string_view three = text.substr(at, 3);
    return three == "\xE3\x80\x82" || three == "\xEF\xBC\x81" || three == "\xEF\xBC\x9F" ||
           three == "\xEF\xBC\x9B";
  }
  return false;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Once sorted by start, a span can only join the last merged one. Touching spans join too: {0,5}
// and {5,9} give {0,9}, while {0,5} and {6,9} stay apart.
std::vector<Span> MergeSpans(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from != b.from ? a.from < b.from : a.to > b.to;
  });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.from <= merged.back().to) {
      // The larger end is kept because a span may lie wholly inside the one before: {2,4} must not
      // shorten {0,10}.
      merged.back().to = std::max(merged.back().to, span.to);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::vector<FingerprintMatch> MatchFingerprints(const FingerprintIndex& index,
                                                const std::vector<Selected>& selected) {
  std::vector<FingerprintMatch> matches;
  if (index.names.empty() || selected.empty()) return matches;
  // Fingerprint numbers index names, sizes and these vectors alike, so those in fingerprintsOf
  // must be below names.size(). The sets count a repeated hash once, while each of its places is
  // kept for the passages.
  std::vector<std::unordered_set<uint64_t>> shared(index.names.size());
  std::vector<std::vector<Span>> spans(index.names.size());
  std::unordered_set<uint64_t> distinct;
  for (const Selected& s : selected) {
    distinct.insert(s.hash);
    auto it = index.fingerprintsOf.find(s.hash);
    if (it == index.fingerprintsOf.end()) continue;
    for (uint32_t fingerprint : it->second) {
      shared[fingerprint].insert(s.hash);
      spans[fingerprint].push_back({s.from, s.to});
    }
  }
  for (uint32_t f = 0; f < index.names.size(); ++f) {
    if (shared[f].empty()) continue;
    FingerprintMatch match;
    match.fingerprint = f;
    match.shared = static_cast<uint32_t>(shared[f].size());
    // The better of two shares counts, so a short sample inside a long text still scores: 40
    // shared hashes are 4 percent of a text's 1000 but 80 percent of a sample's 50, giving 80.
    const double ofText = 100.0 * match.shared / std::max<size_t>(distinct.size(), 1);
    const double ofSample = 100.0 * match.shared / std::max<uint32_t>(index.sizes[f], 1);
    match.similarity = static_cast<int32_t>(std::min(100.0, std::max(ofText, ofSample)));
    match.passages = MergeSpans(std::move(spans[f]));
    matches.push_back(std::move(match));
  }
  return matches;
}

bool FingerprintHits(const FingerprintMatch& match, const FingerprintIndex& index,
                     int32_t minSimilarity) {
  // A sample of 50 hashes needs 3 shared ones, a sample of 2 needs both. Without this floor, a
  // text whose only hash is shared would score 100 and hit.
  const uint32_t needed =
      std::min(kMinSharedHashes, std::max<uint32_t>(index.sizes[match.fingerprint], 1));
  return match.similarity >= minSimilarity && match.shared >= needed;
}

EdmMatch MatchEdm(const StoredEdm& edm, SaltedHasher& hasher, const Tokens& tokens,
                  uint32_t minColumns, uint32_t window) {
  struct CellHit {
    uint32_t record;
    uint16_t column;
    Span span;
  };
  EdmMatch result;
  if (edm.entries.empty()) return result;
  std::vector<CellHit> hits;
  std::string value;
  const std::vector<Token>& list = tokens.tokens;
  for (size_t i = 0; i < list.size() && hits.size() < kMaxCellHits; ++i) {
    value.clear();
    // The value grows by one token each turn, so cells of several words are found: tokens a, b, c
    // with maxTokens 2 try "a", "a b", "b", "b c" and "c".
    for (size_t n = 0; n < edm.maxTokens && i + n < list.size(); ++n) {
      if (n > 0) value.push_back(' ');
      value += tokens.Form(list[i + n]);
      // The lookup is a binary search on the hash alone, so edm.entries must be sorted by hash;
      // one hash may belong to several records or columns.
      const uint64_t hash = hasher.Hash(value);
      auto range =
          std::equal_range(edm.entries.begin(), edm.entries.end(), EdmEntry{hash, 0, 0},
                           [](const EdmEntry& a, const EdmEntry& b) { return a.hash < b.hash; });
      for (auto it = range.first; it != range.second && hits.size() < kMaxCellHits; ++it) {
        hits.push_back({it->record, it->column, {list[i].from, list[i + n].to}});
      }
    }
  }
  // Puts each record's hits side by side and in text order, which the grouping and the early end
  // of the window loop rely on.
  std::sort(hits.begin(), hits.end(), [](const CellHit& a, const CellHit& b) {
    return a.record != b.record ? a.record < b.record : a.span.from < b.span.from;
  });
  std::vector<Span> values;
  for (size_t first = 0; first < hits.size();) {
    size_t end = first;
    while (end < hits.size() && hits[end].record == hits[first].record) ++end;
    // The record's hits in text order: find a stretch of at most `window` bytes with enough
    // distinct columns.
    bool matched = false;
    for (size_t a = first; a < end && !matched; ++a) {
      std::vector<uint16_t> columns;
      std::vector<Span> spans;
      // The distance runs from start to start: with a window of 100 and a first hit at 50, a hit
      // starting at 150 counts and one at 151 does not.
      for (size_t b = a; b < end && hits[b].span.from <= hits[a].span.from + window; ++b) {
        // A column counts once per stretch, so a value repeated in the text cannot stand in for a
        // second column.
        if (std::find(columns.begin(), columns.end(), hits[b].column) == columns.end()) {
          columns.push_back(hits[b].column);
          spans.push_back(hits[b].span);
        }
      }
      if (columns.size() >= minColumns) {
        // The first sufficient stretch ends the search, so a record is counted once and gives only
        // that stretch's values.
        matched = true;
        values.insert(values.end(), spans.begin(), spans.end());
      }
    }
    if (matched) ++result.records;
    first = end;
  }
  // Records may share a value at the same place, so merging can leave fewer spans than were
  // collected.
  result.values = MergeSpans(std::move(values));
  return result;
}

std::string_view SentenceAround(std::string_view text, uint32_t from, uint32_t to, uint32_t reach) {
  // Going back over a three-byte mark at bytes 10 to 12, the walk stops with start at 11; the
  // continuation skip below then moves it to 13, past the mark.
  size_t start = from;
  while (start > 0 && from - start < reach && !IsSentenceEnd(text, start - 1)) --start;
  // When reach ends this walk inside a character, the step back below drops the partial character,
  // though never into the range itself.
  size_t end = std::min<size_t>(to, text.size());
  while (end < text.size() && end - to < reach && !IsSentenceEnd(text, end)) ++end;
  // The sentence keeps its closing mark.
  if (end < text.size() && text[end] != '\n' && IsSentenceEnd(text, end)) {
    end += (static_cast<unsigned char>(text[end]) & 0x80) != 0 ? 3 : 1;
  }
  while (start < from && IsContinuation(text[start])) ++start;
  while (end > to && end < text.size() && IsContinuation(text[end])) --end;
  std::string_view sentence = text.substr(start, end - start);
  while (!sentence.empty() && (sentence.front() == ' ' || sentence.front() == '\t'))
    sentence.remove_prefix(1);
  // A '\r' is trimmed as well, since a line ending in "\r\n" is cut just before its '\n'.
  while (!sentence.empty() &&
         (sentence.back() == ' ' || sentence.back() == '\t' || sentence.back() == '\r')) {
    sentence.remove_suffix(1);
  }
  return sentence;
}

}  // namespace vndlp::engine::detect

/*
 * Cuts matched content into short UTF-8 texts: the text before the first match, then each kept
 * match followed by the text up to the next one. ConvertCode picks the walker by encoding, for
 * bytes of UTF-8 or for 16-bit units. Both sort the positions, when there are several, and hand
 * BuildTexts their own ways to shorten, copy and end a span, so the walk exists once. Offsets and
 * lengths count units of the content's encoding, not characters.
 */
#include "incident/MatchSnippets.h"

#include <utf8.h>

#include <algorithm>

#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr size_t kHalfWidth = kSnippetContextWidth / 2;

// Added in 64 bits, because offset plus length can exceed 32 bits.
uint64_t End(const MatchPosition& p) { return uint64_t(p.m_uOffset) + p.m_uLength; }

// The spans of the text list, walked the same way for both unit kinds: the leading text, then per
// kept position its match and the text up to the next kept position (or to the end).
template <class Cut, class Whole, class MatchEnd>
void BuildTexts(size_t size, const std::vector<MatchPosition>& positions, Cut shortened,
                Whole whole, MatchEnd matchEnd, std::vector<std::string>* texts) {
  // Positions may reach past the content; they are cut to its size before use.
  auto clamp = [size](uint64_t v) { return size_t(std::min<uint64_t>(v, size)); };
  // Needs at least one position; both callers are reached only with a non-empty list.
  const size_t first = clamp(positions.front().m_uOffset);
  // An empty text is pushed even when a match starts at 0, so matches stay at odd indices of the
  // texts added here.
  texts->push_back(first == 0 ? std::string() : shortened(0, first));
  size_t i = 0;
  while (i < positions.size()) {
    const MatchPosition& p = positions[i];
    const size_t start = clamp(p.m_uOffset);
    const size_t end = matchEnd(clamp(End(p)));
    texts->push_back(p.m_uLength <= kSnippetWholeMatchMax ? whole(start, end)
                                                          : shortened(start, end));
    // A position that starts inside this match gets no texts of its own.
    size_t next = i + 1;
    while (next < positions.size() && clamp(positions[next].m_uOffset) < end) ++next;
    // In "abcdefgh" with matches at 2 (length 3) and 4 (length 2), the second starts before the
    // end 5 and is skipped, so the texts are "ab", "cde", "fgh".
    const size_t gapEnd = next < positions.size() ? clamp(positions[next].m_uOffset) : size;
    texts->push_back(shortened(end, gapEnd));
    i = next;
  }
}

}  // namespace

void SortAndChooseLengths(std::vector<MatchPosition>* positions) {
  if (positions->size() < 2) return;
  std::stable_sort(
      positions->begin(), positions->end(),
      [](const MatchPosition& a, const MatchPosition& b) { return a.m_uOffset < b.m_uOffset; });
  size_t groupStart = 0;
  // Runs one step past the last index so that the final group of equal offsets is closed too.
  for (size_t i = 1; i <= positions->size(); ++i) {
    if (i < positions->size() && (*positions)[i].m_uOffset == (*positions)[groupStart].m_uOffset)
      continue;
    uint32_t longest = 0;
    for (size_t k = groupStart; k < i; ++k) longest = std::max(longest, (*positions)[k].m_uLength);
    // Positions with one offset all get the longest length: (5, 3) and (5, 8) both become length
    // 8.
    for (size_t k = groupStart; k < i; ++k) (*positions)[k].m_uLength = longest;
    groupStart = i;
  }
}

void SortAndMergePositions(std::vector<MatchPosition>* positions) {
  if (positions->size() < 2) return;
  SortAndChooseLengths(positions);
  std::vector<MatchPosition> kept;
  kept.reserve(positions->size());
  for (const MatchPosition& p : *positions) {
    // A match that begins exactly where the last one ends stays separate; only real overlap is
    // merged, so (0, 5) and (3, 4) become (0, 7).
    if (kept.empty() || p.m_uOffset >= End(kept.back())) {
      kept.push_back(p);
    } else if (End(p) > End(kept.back())) {
      kept.back().m_uLength =
          uint32_t(std::min<uint64_t>(End(p) - kept.back().m_uOffset, UINT32_MAX));
    }
  }
  *positions = std::move(kept);
}

void CUtf8StringVector::AddString(const uint8_t* bytes, size_t size,
                                  std::vector<MatchPosition> positions) {
  if (bytes == nullptr || positions.empty()) return;
  const uint8_t* const base = bytes;
  // Moves forward over UTF-8 continuation bytes, so that a cut does not fall inside a character;
  // it stops at the content's end.
  auto toBoundary = [&](size_t at) {
    while (at < size && utf8::internal::is_trail(base[at])) ++at;
    return at;
  };
  if (positions.size() > 1) {
    SortAndChooseLengths(&positions);
    for (MatchPosition& p : positions) {
      p.m_uOffset = uint32_t(toBoundary(std::min<size_t>(p.m_uOffset, size)));
    }
  }
  auto text = [&](size_t from, size_t to) {
    return std::string(reinterpret_cast<const char*>(base + from), to - from);
  };
  // Steps 10 code points in from each end; throws on content that is not UTF-8.
  auto shortened = [&](size_t from, size_t to) -> std::string {
    if (from >= to) return "";
    const uint8_t* head = base + from;
    for (size_t n = 0; n < kHalfWidth && head < base + to; ++n) utf8::next(head, base + to);
    const uint8_t* tail = base + to;
    for (size_t n = 0; n < kHalfWidth && tail > head; ++n) utf8::prior(tail, head);
    // The two ends met, so nothing would be left out: 20 code points come back whole, while 21
    // give the first 10, "..." and the last 10.
    if (tail <= head) return text(from, to);
    return text(from, size_t(head - base)) + "..." + text(size_t(tail - base), to);
  };
  auto whole = [&](size_t from, size_t to) {
    // A whole match is copied without stepping through it, so its bytes are checked here to fail
    // in the same way as the shortened spans.
    if (!utf8::is_valid(base + from, base + to)) throw utf8::invalid_utf8(base[from]);
    return text(from, to);
  };
  try {
    BuildTexts(size, positions, shortened, whole, toBoundary, m_pTexts);
  } catch (const utf8::exception&) {
    // Texts pushed before the exception stay in the list.
    LogLine(kLogFailure, std::string_view("CUtf8StringVector::AddString catch exception."));
  }
}

namespace {

// The same texts on 16-bit units of UTF-16LE content (read in place, two bytes each).
void AddUtf16Strings(const uint8_t* bytes, size_t units, std::vector<MatchPosition> positions,
                     std::vector<std::string>* texts) {
  if (positions.size() > 1) SortAndChooseLengths(&positions);
  // Joins two bytes, low byte first, so neither the buffer's alignment nor the host's byte order
  // matters.
  auto unit = [bytes](size_t i) { return char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  auto text = [&](size_t from, size_t to) {
    std::u16string u;
    u.reserve(to - from);
    for (size_t i = from; i < to; ++i) u.push_back(unit(i));
    return Utf16ToUtf8(u);
  };
  auto shortened = [&](size_t from, size_t to) -> std::string {
    if (from >= to) return "";
    size_t head = std::min(from + kHalfWidth, to);
    // Takes in the second half of a surrogate pair, which would otherwise be split by the cut; the
    // tail below steps back for the same reason.
    if (head < to && head > from && isLow(unit(head)) && isHigh(unit(head - 1))) ++head;
    // Never goes back past the head: for 15 units the head is at 10 and the tail also at 10, so
    // the text is returned whole.
    size_t tail = to - std::min(to - head, kHalfWidth);
    if (tail > head && isLow(unit(tail)) && isHigh(unit(tail - 1))) --tail;
    if (tail <= head) return text(from, to);
    return text(from, head) + "..." + text(tail, to);
  };
  auto whole = [&](size_t from, size_t to) { return text(from, to); };
  auto sameEnd = [](size_t at) { return at; };
  BuildTexts(units, positions, shortened, whole, sameEnd, texts);
}

}  // namespace

bool ConvertCode(std::string_view encoding, const uint8_t* bytes, int64_t byteCount,
                 std::vector<MatchPosition> positions, std::vector<std::string>* texts) {
  // On false nothing has been added to `texts`.
  if (encoding.empty() || bytes == nullptr || byteCount <= 0 || positions.empty()) return false;
  if (encoding == "utf-8" || encoding == "us-ascii") {
    CUtf8StringVector(texts).AddString(bytes, size_t(byteCount), std::move(positions));
    return true;
  }
  if (encoding == "utf-16le") {
    // An odd last byte is dropped: 7 bytes are read as 3 units.
    AddUtf16Strings(bytes, size_t(byteCount) / 2, std::move(positions), texts);
    return true;
  }
  LogLine(kLogFailure,
          std::string_view("CEdlpLog::ConvertCode  Code is Not UTF8 Or Unicode Or Ascii "));
  return false;
}

}  // namespace cg

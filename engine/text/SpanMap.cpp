/*
 * Keeps pieces sorted by output offset, with m_uOut as the running output length, so a new piece
 * starts where the last one ended. Both queries find their first piece by binary search.
 */
#include "engine/text/SpanMap.h"

#include <algorithm>

namespace vndlp::text {

void SpanMap::Add(uint64_t outBytes, uint64_t srcFrom, uint64_t srcTo, bool copied) {
  if (outBytes == 0) return;  // source bytes without output fall between pieces
  if (copied && !m_vPieces.empty()) {
    const Piece& last = m_vPieces.back();
    // A copied piece that continues the previous copied one with the same shift extends it.
    if (last.copied && uint64_t{last.src} + (m_uOut - last.out) == srcFrom) {
      // srcEnd goes stale here; it is read for rewritten pieces only.
      m_uOut += outBytes;
      return;
    }
  }
  m_vPieces.push_back({static_cast<uint32_t>(m_uOut), static_cast<uint32_t>(srcFrom),
                       static_cast<uint32_t>(copied ? srcFrom + outBytes : srcTo), copied});
  m_uOut += outBytes;
}

size_t SpanMap::PieceAt(uint64_t out) const {
  auto after = std::upper_bound(
      m_vPieces.begin(), m_vPieces.end(), out,
      [](uint64_t value, const Piece& piece) { return value < uint64_t{piece.out}; });
  // With pieces starting at 0 and 3, byte 2 gives index 0 and byte 3 gives 1.
  return after == m_vPieces.begin() ? 0 : static_cast<size_t>(after - m_vPieces.begin()) - 1;
}

void SpanMap::ToSource(uint64_t from, uint64_t to, uint64_t* srcFrom, uint64_t* srcTo) const {
  if (m_vPieces.empty()) {
    *srcFrom = from;
    *srcTo = to;
    return;
  }
  from = std::min(from, m_uOut == 0 ? 0 : m_uOut - 1);
  to = std::clamp(to, from, m_uOut);
  const Piece& first = m_vPieces[PieceAt(from)];
  *srcFrom = first.copied ? uint64_t{first.src} + (from - first.out) : first.src;
  if (to == from) {
    *srcTo = *srcFrom;
    return;
  }
  // `to` is exclusive, so to - 1 keeps the next piece out. With 3 bytes rewritten from [0, 4),
  // then 2 copied from 4, [1, 4) maps to [0, 5).
  const Piece& last = m_vPieces[PieceAt(to - 1)];
  *srcTo = last.copied ? uint64_t{last.src} + (to - last.out) : last.srcEnd;
}

bool SpanMap::Rewrites(uint64_t from, uint64_t to) const {
  if (m_vPieces.empty() || from >= to) return false;
  // A piece that starts before `from` but holds it counts too.
  for (size_t i = PieceAt(from); i < m_vPieces.size() && m_vPieces[i].out < to; ++i) {
    if (!m_vPieces[i].copied) return true;
  }
  return false;
}

}  // namespace vndlp::text

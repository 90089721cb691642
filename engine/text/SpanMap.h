// SpanMap: how the bytes of a derived text (a normalised view, a decoded payload) map back to the
// bytes of the text it was made from.
//
// The derived text is a sequence of pieces. A piece is either copied (its bytes are the source's
// bytes, one for one) or rewritten (its bytes stand for a source range as a whole: a fullwidth
// letter folded to ASCII, four base64 characters decoded to three bytes). Source bytes that give no
// output (a zero-width space) fall between two pieces. A span of the derived text maps to the
// smallest source span that holds it: exact inside copied pieces, widened to whole pieces inside
// rewritten ones. Consecutive copied pieces with the same shift share one entry, so a text that is
// mostly copied costs a few entries.
#ifndef CG_ENGINE_TEXT_SPANMAP_H_
#define CG_ENGINE_TEXT_SPANMAP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vndlp::text {

class SpanMap {
 public:
  // Appends a piece of `outBytes` output bytes made from the source range [srcFrom, srcTo).
  // REQUIRES: pieces come in order; srcFrom is at or after the end of the previous piece; source
  // and output stay below 4 GiB.
  void Add(uint64_t outBytes, uint64_t srcFrom, uint64_t srcTo, bool copied);

  // The source span [*srcFrom, *srcTo) of the derived span [from, to). An empty map is the
  // identity. Spans past the end are clamped to the last piece.
  void ToSource(uint64_t from, uint64_t to, uint64_t* srcFrom, uint64_t* srcTo) const;

  // True when some rewritten piece lies inside the derived span [from, to).
  bool Rewrites(uint64_t from, uint64_t to) const;

  bool Empty() const { return m_vPieces.empty(); }
  uint64_t OutputBytes() const { return m_uOut; }

 private:
  // Offsets are 32-bit: the matcher takes texts of at most 4 GiB, and a payload's map has a piece
  // per three decoded bytes.
  struct Piece {
    uint32_t out;     // first output byte
    uint32_t src;     // first source byte
    uint32_t srcEnd;  // one past the last source byte (rewritten pieces)
    bool copied;
  };
  size_t PieceAt(uint64_t out) const;  // the piece holding output byte `out`

  std::vector<Piece> m_vPieces;
  uint64_t m_uOut = 0;
};

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_SPANMAP_H_

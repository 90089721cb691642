// Match context snippets: for one scanned content and the match positions of its hit tree, the
// ordered texts that show what matched with a little of what surrounds it, so that a reviewer of
// the incident sees the passage without receiving the document.
//
// How the texts are cut. The positions are sorted by offset and merged (overlapping spans become
// one). The list then is: the text before the first match, the first match, the text between the
// first and the second match, the second match, ..., the last match, the text after it. Every
// text between or around matches is shortened to the context width of 20 characters: one longer
// than that keeps its first 10 and its last 10 characters joined by "...". A match of at most 20
// bytes (UTF-16 content: units) is kept whole, a longer one is shortened the same way. Characters
// are UTF-8 code points, stepped over with utfcpp, or 16-bit units for UTF-16 content (a surrogate
// pair is never split). Every text is UTF-8; empty texts stay in the list.
//
// Positions are (offset, length) in bytes of UTF-8 or ASCII content, or in 16-bit units of UTF-16
// content, as the engine reports them. Positions past the end of the content are cut to it.
#ifndef CG_INCIDENT_MATCHSNIPPETS_H_
#define CG_INCIDENT_MATCHSNIPPETS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnResult.h"

namespace cg {

using MatchPosition = vndlp::policyengine::CVnPosition;

inline constexpr size_t kSnippetContextWidth = 20;   // characters
inline constexpr size_t kSnippetWholeMatchMax = 20;  // bytes (or units) of a match kept whole

// Sorts by offset; where several positions share an offset, each takes the longest length among
// them. A list of one position stays as it is.
void SortAndChooseLengths(std::vector<MatchPosition>* positions);
// SortAndChooseLengths, then merges in one pass: a position that starts at or after the end of the
// last one kept is kept; one that starts earlier but ends later extends the last one kept; one that
// ends within it is dropped. (10,5) and (12,10) give (10,12).
void SortAndMergePositions(std::vector<MatchPosition>* positions);

// Builds the texts for `positions` (already sorted and merged) of `byteCount` bytes of content in
// `encoding`: "utf-8" and "us-ascii" on code points, "utf-16le" on units (byteCount / 2 of them).
// Answers false with no texts when the encoding is empty, the bytes are missing, byteCount is 0 or
// less or there are no positions, and for any other encoding (with the line
// "CEdlpLog::ConvertCode  Code is Not UTF8 Or Unicode Or Ascii "). Content that is not valid UTF-8
// where a text is cut ends the building with the line "CUtf8StringVector::AddString catch
// exception." and keeps the texts built so far (the answer is still true).
bool ConvertCode(std::string_view encoding, const uint8_t* bytes, int64_t byteCount,
                 std::vector<MatchPosition> positions, std::vector<std::string>* texts);

// The UTF-8 builder behind ConvertCode.
class CUtf8StringVector {
 public:
  explicit CUtf8StringVector(std::vector<std::string>* texts) : m_pTexts(texts) {}
  // When there is more than one position they are sorted again (lengths chosen as above) and each
  // offset is moved forward to the next code-point boundary; a single position is used as given.
  void AddString(const uint8_t* bytes, size_t size, std::vector<MatchPosition> positions);

 private:
  std::vector<std::string>* m_pTexts;
};

}  // namespace cg

#endif  // CG_INCIDENT_MATCHSNIPPETS_H_

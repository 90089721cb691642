// PatternSet: every keyword, regular expression and data identifier of one policy, compiled once
// into a single Vectorscan database and shared read-only by all scanning threads.
//
// Contract between the policy compiler (engine core) and the matcher:
//  - The compiler hands Compile() one PatternSpec per pattern, each tagged with its own id (the
//    compiler's index for the rule/pattern it belongs to). Ids need not be dense or unique per
//    rule.
//  - Scan() reports every match as (id, offset, length) in bytes of the UTF-8 text it was given,
//    sorted by offset then id. Patterns are matched in views of the text (TextViews.h) and in the
//    payloads decoded from it (Payloads.h), as each pattern asks; a match found there is reported
//    at the original bytes it came from, with the decodings that led to it. Keyword options (case,
//    whole word) and data-identifier validators are applied before a match is reported; a data
//    identifier that fails its check digit is not reported at all.
//  - Hits are rare: the database is scanned without start offsets, and exact spans are computed
//    only for patterns that matched.
//  - Scan() is thread-safe; each thread uses its own scratch space.
//  - Matches of one pattern never overlap: leftmost start first, of those the longest, then the
//    next match starting at or after its end ("aa" in "aaaa" twice, \d+ in "123" once). Matches of
//    different patterns may overlap and are all reported.
#ifndef CG_ENGINE_MATCH_PATTERNSET_H_
#define CG_ENGINE_MATCH_PATTERNSET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace vndlp::match {

enum class PatternKind {
  kKeyword,         // literal text (UTF-8)
  kRegex,           // PCRE-style expression as Vectorscan accepts it (UTF-8 mode)
  kDataIdentifier,  // name of a built-in data identifier (see DataIdentifiers.h)
};

struct PatternSpec {
  PatternKind kind = PatternKind::kKeyword;
  std::string text;            // the keyword, the expression, or the identifier's name
  bool caseSensitive = false;  // keywords and regexes
  bool wholeWord = false;  // keywords: the match must not touch a letter or digit on either side
  uint32_t id = 0;         // the caller's id, reported back with every match
  // Matched in the normalised views of the text (for keywords: the look-alike view), not only in
  // the text as it is.
  bool normalize = true;
  bool decode = true;  // matched in decoded payloads too
  // Keywords: ASCII punctuation between two letters may be missing from the text
  // ("PROJECT-ORCHID" also finds "PROJECTORCHID").
  bool optionalPunctuation = false;
  uint32_t proximity = 128;  // data identifiers: bytes searched for a supporting keyword
};

struct PatternMatch {
  uint32_t id = 0;
  uint64_t offset = 0;     // bytes into the scanned text
  uint64_t length = 0;     // bytes
  uint8_t confidence = 0;  // data identifiers: DiConfidence of the candidate where it was found
  std::string decoding;    // empty, or the payloads it was found in, outermost first ("base64")
};

// Why a pattern's own check turned a candidate down.
enum class Rejection : uint8_t {
  kValidator,     // a data identifier's validator refused it (check digit, date, table)
  kTouches,       // a data identifier glued to more of the same kind (a digit next to a card)
  kNotWholeWord,  // a whole-word keyword inside a longer word
};

// A candidate that was not reported, for explanations: leftmost first, never overlapping a
// reported match or another rejected candidate of the same pattern.
struct RejectedMatch {
  uint32_t id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  Rejection reason = Rejection::kValidator;
};

// Decoded payload bytes matched per scanned text, in all (Payloads.h).
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{8} << 20;

// A text that some view changes is matched in windows of this many bytes, each read with
// kViewMarginBytes more on both sides, so that its views take a bounded room however long the
// text is. A match is reported by the window it starts in; one longer than the margin that crosses
// a window's edge may be cut there. A text no view changes is matched whole.
inline constexpr uint64_t kViewWindowBytes = uint64_t{2} << 20;
inline constexpr uint64_t kViewMarginBytes = uint64_t{32} << 10;

class PatternSet {
 public:
  // Answers the compiled set (an empty spec list gives a set that never matches), or an
  // invalid-argument status whose message names the offending pattern.
  static cg::Result<std::shared_ptr<const PatternSet>> Compile(
      const std::vector<PatternSpec>& specs);

  virtual ~PatternSet() = default;

  // Appends the matches in `text` to *out (sorted by offset, then id). Returns false and sets
  // *error when the scan itself failed (no scratch, engine error); *out then holds no partial hits.
  // Thread-safe.
  // When `rejected` is not null, the candidates the checks turned down are appended to it too
  // (asked only when a scan is explained: it costs nothing otherwise).
  // When `payloadsCut` is not null it is set to whether the decoded-payload limit
  // (kMaxDecodedBytes) left some encoded content of the text undecoded (the text itself is always
  // matched in full).
  virtual bool Scan(std::string_view text, std::vector<PatternMatch>* out, std::string* error,
                    std::vector<RejectedMatch>* rejected, bool* payloadsCut = nullptr) const = 0;
  bool Scan(std::string_view text, std::vector<PatternMatch>* out, std::string* error) const {
    return Scan(text, out, error, nullptr);
  }

  // Names of the built-in data identifiers, for policy validation and documentation.
  static std::vector<std::string> DataIdentifierNames();
};

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_PATTERNSET_H_

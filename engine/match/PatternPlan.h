// PatternPlan: how one PatternSpec becomes a Vectorscan expression, and what must be checked on a
// candidate match before it is reported.
//
// Keywords become literals: every byte other than an ASCII letter or digit is written as \xHH, so
// no keyword can be a syntax error. Case-insensitive keywords with non-ASCII text are compiled in
// UTF-8 mode with Unicode properties, so that "MÜLLER" finds "müller"; all other keywords are byte
// literals (ASCII case folding only). Regexes are compiled in UTF-8 mode with Unicode properties.
// Data identifiers use their table entry's pattern, case-sensitive, in byte mode. A regex that
// Vectorscan cannot build with Unicode properties is built in plain UTF-8 mode instead.
#ifndef CG_ENGINE_MATCH_PATTERNPLAN_H_
#define CG_ENGINE_MATCH_PATTERNPLAN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/match/DataIdentifiers.h"
#include "engine/match/PatternSet.h"
#include "engine/match/RegexBoundaries.h"

namespace vndlp::match {

struct _PatternPlan {
  std::string expression;  // Vectorscan expression
  unsigned flags = 0;      // Vectorscan flags without start-of-match
  // Regexes: flags to try when `flags` cannot be compiled (Vectorscan has no \b with Unicode
  // properties, and start-of-match tracking of Unicode \d or \w can exceed its limits); then
  // \b, \d, \w and \s are ASCII ones.
  bool hasFallback = false;
  unsigned fallbackFlags = 0;
  uint32_t id = 0;  // the caller's id
  PatternKind kind = PatternKind::kKeyword;
  bool wholeWord = false;  // keywords only
  // Regexes that start or end with \b: the boundary is checked again with Unicode word
  // characters (WordBoundary.h), as the byte-mode fallback knows only ASCII ones.
  bool wordStart = false;
  bool wordEnd = false;
  // Regexes with \b elsewhere or any \B: `expression` has them taken out, and every candidate
  // span must match this check as well (RegexBoundaries.h).
  std::shared_ptr<const CBoundaryCheck> boundaryCheck;
  uint8_t views = 0;         // the views it is matched in (kView* bits)
  bool decode = true;        // matched in decoded payloads too
  uint32_t proximity = 128;  // data identifiers
  const _DataIdentifierDef* dataIdentifier = nullptr;
  // Data identifiers with triggers: the full-text scan looks for the triggers, and every trigger
  // hit is searched for the expression within `reach` bytes on both sides.
  bool triggered = false;
  // Triggered plans whose windows may be searched a batch at a time: none of their expression's
  // anchors (^, $) would see a neighbouring window's bytes instead of the text's edge.
  bool batchable = false;
  uint32_t reachLimit = UINT32_MAX;  // cap on the look-back/ahead for unbounded patterns
  uint32_t minWidth = 0;             // bytes, from the expression analysis
  uint32_t maxWidth = 0;             // bytes; UINT32_MAX when unbounded

  bool FixedWidth() const { return minWidth == maxWidth; }
};

// The views of a text a plan is matched in: the text as it is, the plain view, the look-alike view
// with and without case folding (TextViews.h).
enum : uint8_t { kViewRaw = 1, kViewPlain = 2, kViewFolded = 4, kViewCased = 8 };

// Longest keyword or expression accepted, in bytes.
inline constexpr size_t kMaxPatternBytes = 64 * 1024;

// Fills *plan (expression, flags, checks) for `spec`; only a boundary check is compiled here. On
// failure returns false and stores a message naming the pattern in *error (empty text, too long,
// unknown identifier, a boundary check ICU refuses).
bool PlanPattern(const PatternSpec& spec, size_t index, _PatternPlan* plan, std::string* error);

// "keyword 3 (id 7) \"abc\"" — how error messages name a pattern.
std::string DescribePattern(const PatternSpec& spec, size_t index);

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_PATTERNPLAN_H_

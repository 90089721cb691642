// \b and \B inside a regular expression, with the word characters of WordBoundary.h.
//
// Vectorscan knows only ASCII word characters for \b and \B, and none at all with Unicode
// properties. A \b at the very start or end of an expression is checked on the match's own ends
// (PatternPlan.h); one anywhere else has no position in the match report. Such an expression is
// scanned with its \b and \B taken out, which finds every span the full expression can match, and
// each candidate span is then matched again by ICU's regular expressions, where each \b and \B is
// written as look-arounds over the same word characters as whole_word.
#ifndef CG_ENGINE_MATCH_REGEXBOUNDARIES_H_
#define CG_ENGINE_MATCH_REGEXBOUNDARIES_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct URegularExpression;

namespace vndlp::match {

struct _BoundaryRewrite {
  std::string scanExpression;   // for Vectorscan: every \b and \B removed
  std::string checkExpression;  // for ICU: every \b and \B as look-arounds
};

// True, with *out filled, when `expression` has a \b or \B that the checks on a match's ends cannot
// settle: a \b elsewhere than at its start or end, or any \B. Escapes, \Q...\E and bracket
// expressions are skipped, so "[\b]" or "\\b" are not boundaries.
bool RewriteBoundaries(std::string_view expression, _BoundaryRewrite* out);

// One expression's ICU form, matched against candidate spans. Safe to share between threads: each
// check works on a clone of its own, taken from a pool that keeps the clones for later checks.
class CBoundaryCheck {
 public:
  // Null, with a message in *error, when ICU refuses the expression.
  static std::shared_ptr<const CBoundaryCheck> Compile(const std::string& expression, bool caseless,
                                                       std::string* error);
  ~CBoundaryCheck();
  CBoundaryCheck(const CBoundaryCheck&) = delete;
  CBoundaryCheck& operator=(const CBoundaryCheck&) = delete;

  // True when the expression matches exactly text[from, to), its look-arounds seeing the text
  // around the span. A text ICU cannot take counts as no match.
  bool Matches(std::string_view text, size_t from, size_t to) const;

 private:
  explicit CBoundaryCheck(URegularExpression* regex) : m_pRegex(regex) {}
  URegularExpression* Acquire() const;  // a clone to match with, or null
  void Release(URegularExpression* regex) const;

  URegularExpression* m_pRegex;
  mutable std::mutex m_mutex;  // guards m_vIdle
  mutable std::vector<URegularExpression*> m_vIdle;
};

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_REGEXBOUNDARIES_H_

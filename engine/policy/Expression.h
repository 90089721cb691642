// Condition expressions of combinations and targets: names of rules and combinations joined by
// "&" (and), "|" (or), "!" (not) and parentheses; blanks are ignored. "!" binds tightest, then
// "&", then "|":  a & (b | !c).
//
// Parsed by recursive descent into a small tree; bounded in length and nesting so that hostile
// policy text cannot exhaust the stack. Rendered back in compact form (no blanks, only the
// parentheses the precedence needs), which is the text the policy tree shows: there "!" is always
// directly followed by the negated name or parenthesis.
#ifndef VNDLP_ENGINE_POLICY_EXPRESSION_H_
#define VNDLP_ENGINE_POLICY_EXPRESSION_H_

#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine {

inline constexpr size_t kMaxExpressionLength = 4096;
inline constexpr int kMaxExpressionDepth = 64;

struct ExprAst {
  enum Kind { kName, kNot, kAnd, kOr };
  Kind kind = kName;
  std::string name;               // kName
  std::vector<ExprAst> children;  // kNot: one; kAnd, kOr: two or more
};

// A name: 1 to 128 of A-Z a-z 0-9 _ . -
bool IsValidName(std::string_view name);

// On success fills *out and answers true; otherwise answers false with *error naming the fault
// and its position.
bool ParseExpression(std::string_view text, ExprAst* out, std::string* error);

std::string RenderExpression(const ExprAst& ast);

// The distinct names of the expression in order of first appearance.
void CollectNames(const ExprAst& ast, std::vector<std::string>* names);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_POLICY_EXPRESSION_H_

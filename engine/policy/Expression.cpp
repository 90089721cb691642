/*
 * Turns a text of names joined by '!', '&', '|' and parentheses into a tree, and a tree back into
 * text. The parser is recursive descent with one method per precedence level: ParseOr calls
 * ParseAnd, which calls ParseUnary, which returns to ParseOr for a parenthesis. All of them
 * advance the shared m_pos, and the one that fails records its message in m_error for Parse to
 * hand out. A depth passed down the calls bounds the recursion.
 */
#include "engine/policy/Expression.h"

#include <algorithm>

namespace vndlp::engine {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  bool Parse(ExprAst* out, std::string* error) {
    if (!ParseOr(out, 0)) {
      *error = m_error;
      return false;
    }
    SkipBlanks();
    // A complete expression may still leave text behind: "a b" stops at the 'b' and reports
    // position 2.
    if (m_pos != m_text.size()) {
      *error = Fail("unexpected '" + std::string(1, m_text[m_pos]) + "'");
      return false;
    }
    return true;
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                     m_text[m_pos] == '\r' || m_text[m_pos] == '\n')) {
      ++m_pos;
    }
  }

  std::string Fail(const std::string& what) {
    m_error = what + " at position " + std::to_string(m_pos);
    return m_error;
  }

  // Skips blanks but does not consume c; callers advance m_pos themselves.
  bool Peek(char c) {
    SkipBlanks();
    return m_pos < m_text.size() && m_text[m_pos] == c;
  }

  // Parses operands joined by `op` below `next`; folds a single operand into itself.
  template <class Next>
  bool ParseChain(ExprAst* out, int depth, char op, ExprAst::Kind kind, Next next) {
    // For "a|b&c" the '|' level reads a, then lets the '&' level take "b&c", giving kOr with the
    // children a and kAnd. A chain such as "a&b&c" becomes one node with three children, and a
    // lone operand gets no node around it.
    ExprAst first;
    if (!(this->*next)(&first, depth)) return false;
    if (!Peek(op)) {
      *out = std::move(first);
      return true;
    }
    ExprAst chain;
    chain.kind = kind;
    chain.children.push_back(std::move(first));
    while (Peek(op)) {
      ++m_pos;
      ExprAst operand;
      if (!(this->*next)(&operand, depth)) return false;
      chain.children.push_back(std::move(operand));
    }
    *out = std::move(chain);
    return true;
  }

  bool ParseOr(ExprAst* out, int depth) {
    // Each parenthesis adds one level, so "((a))" reaches depth 2, while operands side by side
    // share the same depth.
    if (depth > kMaxExpressionDepth) {
      Fail("expression nested too deeply");
      return false;
    }
    return ParseChain(out, depth, '|', ExprAst::kOr, &Parser::ParseAnd);
  }

  bool ParseAnd(ExprAst* out, int depth) {
    return ParseChain(out, depth, '&', ExprAst::kAnd, &Parser::ParseUnary);
  }

  bool ParseUnary(ExprAst* out, int depth) {
    SkipBlanks();
    if (m_pos >= m_text.size()) {
      Fail("expression ends where a name was expected");
      return false;
    }
    const char c = m_text[m_pos];
    if (c == '!') {
      // ParseUnary calls itself here without passing through ParseOr, so a long row of '!' needs
      // its own depth test.
      if (depth + 1 > kMaxExpressionDepth) {
        Fail("expression nested too deeply");
        return false;
      }
      ++m_pos;
      ExprAst operand;
      if (!ParseUnary(&operand, depth + 1)) return false;
      out->kind = ExprAst::kNot;
      out->children.clear();
      out->children.push_back(std::move(operand));
      return true;
    }
    if (c == '(') {
      ++m_pos;
      if (!ParseOr(out, depth + 1)) return false;
      if (!Peek(')')) {
        Fail("missing ')'");
        return false;
      }
      ++m_pos;
      return true;
    }
    const size_t start = m_pos;
    while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
    if (m_pos == start) {
      Fail("unexpected '" + std::string(1, c) + "' where a name was expected");
      return false;
    }
    const std::string_view name = m_text.substr(start, m_pos - start);
    if (!IsValidName(name)) {
      // Moved back so that the message gives the position where the name starts.
      m_pos = start;
      Fail("name longer than 128 characters");
      return false;
    }
    out->kind = ExprAst::kName;
    out->name = std::string(name);
    out->children.clear();
    return true;
  }

  std::string_view m_text;
  size_t m_pos = 0;
  std::string m_error;
};

void Render(const ExprAst& ast, std::string* out) {
  switch (ast.kind) {
    case ExprAst::kName: *out += ast.name; return;
    case ExprAst::kNot: {
      const ExprAst& operand = ast.children[0];
      *out += '!';
      // '!' binds tightest, so without parentheses a negated "a|b" would read back as "!a|b".
      const bool wrap = operand.kind == ExprAst::kAnd || operand.kind == ExprAst::kOr;
      if (wrap) *out += '(';
      Render(operand, out);
      if (wrap) *out += ')';
      return;
    }
    case ExprAst::kAnd:
    case ExprAst::kOr: {
      const char op = ast.kind == ExprAst::kAnd ? '&' : '|';
      for (size_t i = 0; i < ast.children.size(); ++i) {
        if (i > 0) *out += op;
        const ExprAst& child = ast.children[i];
        // Only an or inside an and needs parentheses: "a&(b|c)" keeps them, while "a|(b&c)" comes
        // out as "a|b&c". Nested chains of the same kind lose theirs, which leaves the meaning the
        // same but reads back as a flat chain.
        const bool wrap = ast.kind == ExprAst::kAnd && child.kind == ExprAst::kOr;
        if (wrap) *out += '(';
        Render(child, out);
        if (wrap) *out += ')';
      }
      return;
    }
  }
}

}  // namespace

bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), IsNameChar);
}

bool ParseExpression(std::string_view text, ExprAst* out, std::string* error) {
  // Checked before parsing, so the work is bounded whatever the input.
  if (text.size() > kMaxExpressionLength) {
    *error = "expression longer than " + std::to_string(kMaxExpressionLength) + " characters";
    return false;
  }
  Parser parser(text);
  return parser.Parse(out, error);
}

std::string RenderExpression(const ExprAst& ast) {
  std::string out;
  Render(ast, &out);
  return out;
}

void CollectNames(const ExprAst& ast, std::vector<std::string>* names) {
  if (ast.kind == ExprAst::kName) {
    // Names are added in order of first appearance, and those already in the list are kept:
    // "b&a|b" adds b, then a.
    if (std::find(names->begin(), names->end(), ast.name) == names->end())
      names->push_back(ast.name);
    return;
  }
  for (const ExprAst& child : ast.children) CollectNames(child, names);
}

}  // namespace vndlp::engine

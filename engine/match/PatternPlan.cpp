#include "engine/match/PatternPlan.h"

#include <hs/hs.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "engine/text/TextViews.h"

namespace vndlp::match {
namespace {

// True when `expression` may hold an anchor: a '$', or a '^' that does not open a negated class
// (an escaped one counts too: the test errs on the side of searching windows alone).
bool HasAnchor(std::string_view expression) {
  for (size_t i = 0; i < expression.size(); ++i) {
    if (expression[i] == '$') return true;
    const bool opensClass =
        i > 0 && expression[i - 1] == '[' && (i < 2 || expression[i - 2] != '\\');
    if (expression[i] == '^' && !opensClass) return true;
  }
  return false;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool IsAsciiPunctuation(unsigned char c) { return c > 0x20 && c < 0x7F && !IsAsciiAlnum(c); }

// A letter for the optional-punctuation rule: an ASCII letter or any byte of a non-ASCII character.
bool IsLetterByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// Escapes a literal. In byte mode every non-alphanumeric byte becomes \xHH; in UTF-8 mode bytes of
// multi-byte characters stay as they are (there \xHH would mean the code point U+00HH). With
// `optionalPunctuation`, ASCII punctuation between two letters is followed by '?'.
std::string EscapeLiteral(std::string_view text, bool utf8Mode, bool optionalPunctuation) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiAlnum(c) || (utf8Mode && c >= 0x80)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out.append(buf);
    if (optionalPunctuation && IsAsciiPunctuation(c) && i > 0) {
      // Between letters: the run of punctuation starting after a letter and ending before one.
      size_t next = i + 1;
      while (next < text.size() && IsAsciiPunctuation(static_cast<unsigned char>(text[next])))
        ++next;
      size_t prev = i;
      while (prev > 0 && IsAsciiPunctuation(static_cast<unsigned char>(text[prev - 1]))) --prev;
      if (prev > 0 && next < text.size() &&
          IsLetterByte(static_cast<unsigned char>(text[prev - 1])) &&
          IsLetterByte(static_cast<unsigned char>(text[next]))) {
        out.push_back('?');
      }
    }
  }
  return out;
}

// An unescaped \b at the start or at the end of an expression.
bool StartsWithWordBoundary(std::string_view expression) { return expression.starts_with("\\b"); }
bool EndsWithWordBoundary(std::string_view expression) {
  if (!expression.ends_with("\\b") || expression.size() < 2) return false;
  size_t slashes = 0;
  for (size_t i = expression.size() - 1; i-- > 0 && expression[i] == '\\';) ++slashes;
  return slashes % 2 == 1;
}

const char* KindName(PatternKind kind) {
  switch (kind) {
    case PatternKind::kKeyword: return "keyword";
    case PatternKind::kRegex: return "regex";
    case PatternKind::kDataIdentifier: return "data identifier";
  }
  return "pattern";
}

}  // namespace

std::string DescribePattern(const PatternSpec& spec, size_t index) {
  constexpr size_t kShown = 80;
  std::string shown = spec.text.substr(0, kShown);
  if (spec.text.size() > kShown) shown += "...";
  return std::string(KindName(spec.kind)) + " " + std::to_string(index) + " (id " +
         std::to_string(spec.id) + ") \"" + shown + "\"";
}

bool PlanPattern(const PatternSpec& spec, size_t index, _PatternPlan* plan, std::string* error) {
  if (spec.text.empty()) {
    *error = DescribePattern(spec, index) + ": empty pattern";
    return false;
  }
  if (spec.text.size() > kMaxPatternBytes) {
    *error = DescribePattern(spec, index) + ": longer than " + std::to_string(kMaxPatternBytes) +
             " bytes";
    return false;
  }
  plan->id = spec.id;
  plan->kind = spec.kind;
  plan->decode = spec.decode;
  plan->proximity = spec.proximity;
  plan->views = spec.normalize ? kViewPlain : kViewRaw;
  switch (spec.kind) {
    case PatternKind::kKeyword: {
      // A keyword is matched in the look-alike view, so it takes that view's form itself.
      std::string text = spec.text;
      if (spec.normalize && IsValidUtf8(spec.text)) {
        text = vndlp::text::KeywordView(spec.text, !spec.caseSensitive);
        if (text.empty()) text = spec.text;
        plan->views = spec.caseSensitive ? kViewCased : kViewFolded;
      }
      bool unicodeCase = !spec.caseSensitive && !IsAscii(text) && IsValidUtf8(text);
      plan->expression = EscapeLiteral(text, unicodeCase, spec.optionalPunctuation);
      plan->flags = spec.caseSensitive ? 0 : HS_FLAG_CASELESS;
      if (unicodeCase) plan->flags |= HS_FLAG_UTF8 | HS_FLAG_UCP;
      plan->wholeWord = spec.wholeWord;
      return true;
    }
    case PatternKind::kRegex:
      plan->expression = spec.text;
      plan->flags = HS_FLAG_UTF8 | HS_FLAG_UCP | (spec.caseSensitive ? 0 : HS_FLAG_CASELESS);
      plan->hasFallback = true;
      plan->fallbackFlags = plan->flags & ~static_cast<unsigned>(HS_FLAG_UCP);
      plan->wordStart = StartsWithWordBoundary(spec.text);
      plan->wordEnd = EndsWithWordBoundary(spec.text);
      if (_BoundaryRewrite rewrite; RewriteBoundaries(spec.text, &rewrite)) {
        std::string message;
        plan->boundaryCheck =
            CBoundaryCheck::Compile(rewrite.checkExpression, !spec.caseSensitive, &message);
        if (plan->boundaryCheck == nullptr) {
          *error = DescribePattern(spec, index) + ": " + message;
          return false;
        }
        plan->expression = std::move(rewrite.scanExpression);
      }
      return true;
    case PatternKind::kDataIdentifier:
      plan->dataIdentifier = FindDataIdentifier(spec.text);
      if (plan->dataIdentifier == nullptr) {
        *error = DescribePattern(spec, index) + ": no such data identifier";
        return false;
      }
      plan->expression = plan->dataIdentifier->pattern;
      plan->flags = 0;
      plan->triggered = plan->dataIdentifier->triggers[0] != nullptr;
      plan->batchable = plan->triggered && !HasAnchor(plan->expression);
      if (plan->dataIdentifier->maxLength != 0) plan->reachLimit = plan->dataIdentifier->maxLength;
      return true;
  }
  *error = DescribePattern(spec, index) + ": unknown pattern kind";
  return false;
}

}  // namespace vndlp::match

#include "engine/match/PatternPlan.h"

#include <hs/hs.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace vndlp::match {
namespace {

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

// Escapes a literal. In byte mode every non-alphanumeric byte becomes \xHH; in UTF-8 mode bytes of
// multi-byte characters stay as they are (there \xHH would mean the code point U+00HH).
std::string EscapeLiteral(std::string_view text, bool utf8Mode) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (IsAsciiAlnum(c) || (utf8Mode && c >= 0x80)) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
    }
  }
  return out;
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
  switch (spec.kind) {
    case PatternKind::kKeyword: {
      bool unicodeCase = !spec.caseSensitive && !IsAscii(spec.text) && IsValidUtf8(spec.text);
      plan->expression = EscapeLiteral(spec.text, unicodeCase);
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
      if (plan->dataIdentifier->maxLength != 0) plan->reachLimit = plan->dataIdentifier->maxLength;
      return true;
  }
  *error = DescribePattern(spec, index) + ": unknown pattern kind";
  return false;
}

}  // namespace vndlp::match

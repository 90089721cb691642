/*
 * Splits an expression with inner word boundaries into two forms and confirms the spans that the
 * looser one reports. RewriteBoundaries builds both strings in one pass, and Compile turns the
 * look-around form into an ICU regex. Matches then borrows a clone of that regex, runs it on a
 * small slice around one candidate span and puts the clone back. The mutex covers just the list of
 * idle clones, so cloning and matching run outside it.
 */
#include "engine/match/RegexBoundaries.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>

namespace vndlp::match {
namespace {

// A word character for \b and \B: the rule of WordBoundary.cpp as an ICU set.
constexpr std::string_view kWord =
    R"([[\p{Alphabetic}\p{Nd}\p{Mn}\p{Mc}]--[\p{Han}\p{Hiragana}\p{Katakana}]])";

// True where exactly one side holds a word character. The negative look-arounds also succeed at
// the ends of the text, where there is no character to look at. The outer group keeps the '|' from
// splitting the expression it is inserted into.
std::string WordBoundaryCheck() {
  std::string w(kWord);
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

std::string NotWordBoundaryCheck() {
  std::string w(kWord);
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

// Index just past the bracket expression opening at `open`, or the expression's end.
size_t SkipBracket(std::string_view e, size_t open) {
  size_t i = open + 1;
  if (i < e.size() && e[i] == '^') ++i;
  // In "[^]a]" the scan steps over '^' and the first ']', so the bracket ends at index 4 and the
  // result is 5.
  if (i < e.size() && e[i] == ']') ++i;  // a leading ']' is a literal
  while (i < e.size()) {
    if (e[i] == '\\') {
      i += 2;
    } else if (e[i] == '[' && i + 1 < e.size() && e[i + 1] == ':') {
      // The ']' of a class such as "[:alpha:]" must not end the bracket: in "[[:alpha:]x]" the
      // scan resumes at index 10 and returns 12.
      size_t close = e.find(":]", i + 2);
      i = close == std::string_view::npos ? e.size() : close + 2;
    } else if (e[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  // A trailing backslash can push i past the end, so the size is returned rather than i.
  return e.size();
}

}  // namespace

// Traced on "foo\b-bar": scan becomes "foo-bar", check gets the look-arounds between "foo" and
// "-bar", and the result is true. "\bfoo\b" has edge boundaries alone, so the result is false and
// *out stays untouched.
bool RewriteBoundaries(std::string_view e, _BoundaryRewrite* out) {
  std::string scan;
  std::string check;
  bool unsettled = false;
  for (size_t i = 0; i < e.size();) {
    if (e[i] == '[') {
      size_t end = SkipBracket(e, i);
      scan.append(e.substr(i, end - i));
      check.append(e.substr(i, end - i));
      i = end;
      continue;
    }
    if (e[i] != '\\' || i + 1 >= e.size()) {
      scan.push_back(e[i]);
      check.push_back(e[i]);
      ++i;
      continue;
    }
    const char n = e[i + 1];
    if (n == 'Q') {
      size_t close = e.find("\\E", i + 2);
      size_t end = close == std::string_view::npos ? e.size() : close + 2;
      scan.append(e.substr(i, end - i));
      check.append(e.substr(i, end - i));
      i = end;
      continue;
    }
    if (n == 'b' || n == 'B') {
      // Edges are judged by position in the string, so the \b in "(\bfoo)" at index 1 counts as
      // inner.
      const bool atEdge = n == 'b' && (i == 0 || i + 2 == e.size());
      if (!atEdge) unsettled = true;
      check.append(n == 'b' ? WordBoundaryCheck() : NotWordBoundaryCheck());
      i += 2;
      continue;
    }
    // Other escapes are copied as a pair, so that the '[' of "\[" does not open a bracket.
    scan.append(e.substr(i, 2));
    check.append(e.substr(i, 2));
    i += 2;
  }
  if (!unsettled) return false;
  out->scanExpression = std::move(scan);
  out->checkExpression = std::move(check);
  return true;
}

std::shared_ptr<const CBoundaryCheck> CBoundaryCheck::Compile(const std::string& expression,
                                                              bool caseless, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  // Only "\n" ends a line, as for Vectorscan's '.', '^' and '$'.
  uint32_t flags = UREGEX_UNIX_LINES | (caseless ? UREGEX_CASE_INSENSITIVE : 0);
  UText* pattern =
      utext_openUTF8(nullptr, expression.data(), static_cast<int64_t>(expression.size()), &status);
  URegularExpression* regex = uregex_openUText(pattern, flags, &parse, &status);
  utext_close(pattern);
  if (U_FAILURE(status)) {
    *error = std::string("its word boundaries cannot be checked: ") + u_errorName(status);
    if (regex != nullptr) uregex_close(regex);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<const CBoundaryCheck>(new CBoundaryCheck(regex));
}

CBoundaryCheck::~CBoundaryCheck() {
  for (URegularExpression* regex : m_vIdle) uregex_close(regex);
  uregex_close(m_pRegex);
}

URegularExpression* CBoundaryCheck::Acquire() const {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vIdle.empty()) {
      URegularExpression* regex = m_vIdle.back();
      m_vIdle.pop_back();
      return regex;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  // The shared regex is only cloned, not matched with, because a match changes the state of the
  // object it runs on.
  URegularExpression* regex = uregex_clone(m_pRegex, &status);
  if (U_FAILURE(status)) {
    if (regex != nullptr) uregex_close(regex);
    return nullptr;
  }
  return regex;
}

void CBoundaryCheck::Release(URegularExpression* regex) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vIdle.push_back(regex);
}

bool CBoundaryCheck::Matches(std::string_view text, size_t from, size_t to) const {
  // The look-arounds reach one character past the span on each side, so the regex sees the span
  // with up to four bytes around it (whole characters) rather than the whole text: a check costs
  // the same in a short text and a long one.
  auto continuation = [&](size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A UTF-8 character takes at most four bytes, so four bytes hold the whole neighbour. With from
  // 10, to 16 and a long ASCII text, the slice is 6 to 20 and the region inside it is 4 to 10.
  size_t sliceFrom = from < 4 ? 0 : from - 4;
  while (sliceFrom < from && continuation(sliceFrom)) ++sliceFrom;
  size_t sliceTo = std::min(text.size(), to + 4);
  while (sliceTo > to && continuation(sliceTo)) --sliceTo;
  URegularExpression* regex = Acquire();
  if (regex == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText input = UTEXT_INITIALIZER;
  utext_openUTF8(&input, text.data() + sliceFrom, static_cast<int64_t>(sliceTo - sliceFrom),
                 &status);
  bool matched = false;
  if (U_SUCCESS(status)) {
    // Setting the text resets the region, so it has to come before uregex_setRegion64.
    uregex_setUText(regex, &input, &status);
    uregex_setRegion64(regex, static_cast<int64_t>(from - sliceFrom),
                       static_cast<int64_t>(to - sliceFrom), &status);
    // Transparent bounds let look-arounds read beyond the region; without anchoring bounds, '^'
    // and '$' do not take the region's ends for the ends of the text.
    uregex_useTransparentBounds(regex, true, &status);
    uregex_useAnchoringBounds(regex, false, &status);
    // The index -1 asks for a match of the whole region. ICU calls do nothing once status holds a
    // failure, so one test here covers the calls above.
    matched = uregex_matches64(regex, -1, &status) != 0 && U_SUCCESS(status);
  }
  utext_close(&input);
  Release(regex);
  return matched;
}

}  // namespace vndlp::match

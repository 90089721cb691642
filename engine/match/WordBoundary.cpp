/*
 * Decides whether a byte position in UTF-8 text touches a word. One character is decoded on each
 * side, and both public tests combine those two answers, so the cost does not depend on the text's
 * length.
 */
#include "engine/match/WordBoundary.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vndlp::match {
namespace {

bool IsWordCodePoint(UChar32 c) {
  // The U8_ macros give a negative value for ill-formed bytes.
  if (c < 0) return false;
  // ASCII is settled without ICU lookups; an underscore is not a word character here.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  const int8_t type = u_charType(c);
  const bool word = u_isUAlphabetic(c) || u_isdigit(c) || type == U_NON_SPACING_MARK ||
                    type == U_COMBINING_SPACING_MARK;
  if (!word) return false;
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return true;
  // Ideographs and kana are alphabetic in Unicode, so only the script can exclude them.
  return script != USCRIPT_HAN && script != USCRIPT_HIRAGANA && script != USCRIPT_KATAKANA;
}

// The word-ness of the character that ends at `at`, and of the one that starts there.
bool WordBefore(std::string_view text, size_t at) {
  if (at == 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Look at most 4 bytes back: one UTF-8 character.
  size_t back = at < 4 ? at : 4;
  // The window may begin inside an earlier character, which is harmless because U8_PREV decodes
  // just the last one.
  const uint8_t* window = bytes + at - back;
  int32_t i = static_cast<int32_t>(back);
  UChar32 c;
  U8_PREV(window, 0, i, c);
  return IsWordCodePoint(c);
}

bool WordAfter(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t ahead = text.size() - at < 4 ? text.size() - at : 4;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes + at, i, static_cast<int32_t>(ahead), c);
  return IsWordCodePoint(c);
}

}  // namespace

bool IsWholeWord(std::string_view text, size_t from, size_t to) {
  return !WordBefore(text, from) && !WordAfter(text, to);
}

bool IsWordBoundaryAt(std::string_view text, size_t at) {
  // In "a-b" position 1 has a word character before it alone, so the result is true.
  return WordBefore(text, at) != WordAfter(text, at);
}

}  // namespace vndlp::match

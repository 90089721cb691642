#include "engine/match/WordBoundary.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vndlp::match {
namespace {

bool IsWordCodePoint(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  if (!u_isalnum(c)) return false;
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return true;
  return script != USCRIPT_HAN && script != USCRIPT_HIRAGANA && script != USCRIPT_KATAKANA;
}

}  // namespace

bool IsWholeWord(std::string_view text, size_t from, size_t to) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (from > 0) {
    // Look at most 4 bytes back: one UTF-8 character.
    size_t back = from < 4 ? from : 4;
    const uint8_t* window = bytes + from - back;
    int32_t i = static_cast<int32_t>(back);
    UChar32 c;
    U8_PREV(window, 0, i, c);
    if (IsWordCodePoint(c)) return false;
  }
  if (to < text.size()) {
    size_t ahead = text.size() - to < 4 ? text.size() - to : 4;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes + to, i, static_cast<int32_t>(ahead), c);
    if (IsWordCodePoint(c)) return false;
  }
  return true;
}

}  // namespace vndlp::match

// Whole-word tests for keyword matches.
//
// A keyword matched "as a whole word" must not have a letter or digit directly before or after it.
// Letters and digits are Unicode ones (so "é" or "Ж" glue to a word), except Chinese ideographs and
// Japanese kana: those scripts write words without spaces, so an ideograph beside a keyword does not
// make it part of a longer word.
#ifndef CG_ENGINE_MATCH_WORDBOUNDARY_H_
#define CG_ENGINE_MATCH_WORDBOUNDARY_H_

#include <cstddef>
#include <string_view>

namespace vndlp::match {

// True when neither the character before `from` nor the one at `to` in the UTF-8 `text` is a word
// character. Invalid UTF-8 next to the span counts as no word character.
// REQUIRES: from <= to <= text.size().
bool IsWholeWord(std::string_view text, size_t from, size_t to);

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_WORDBOUNDARY_H_

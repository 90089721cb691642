// Whole-word tests for keyword matches.
//
// One rule for what a word character is, for keywords matched "as a whole word" and for \b at the
// start or end of a regular expression: a Unicode letter (alphabetic), digit or combining mark, so
// "é", "ß" or "Ж" glue to a word, except Chinese ideographs and Japanese kana. Those scripts write
// words without spaces, so a Latin keyword between two ideographs ("中PROJECT-ORCHID文") stands as
// a word of its own.
#ifndef CG_ENGINE_MATCH_WORDBOUNDARY_H_
#define CG_ENGINE_MATCH_WORDBOUNDARY_H_

#include <cstddef>
#include <string_view>

namespace vndlp::match {

// True when neither the character before `from` nor the one at `to` in the UTF-8 `text` is a word
// character. Invalid UTF-8 next to the span counts as no word character.
// REQUIRES: from <= to <= text.size().
bool IsWholeWord(std::string_view text, size_t from, size_t to);

// True when `at` in the UTF-8 `text` lies between a word character and a character that is not one
// (the start and the end of the text count as not word characters).
// REQUIRES: at <= text.size().
bool IsWordBoundaryAt(std::string_view text, size_t at);

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_WORDBOUNDARY_H_

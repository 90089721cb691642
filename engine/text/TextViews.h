// Normalised views of a text, for matching what a person wrote however it was disguised.
//
// The plain view (Normalize) is what regular expressions and data identifiers see:
//  - Unicode compatibility normalisation (NFKC) where it yields letters or digits: fullwidth
//    letters and digits, ligatures, circled digits become their ordinary forms, a letter and its
//    combining accent one letter; compatibility forms of punctuation ("，", "：") stay as written;
//  - default-ignorable code points are removed (zero-width space, joiner and non-joiner, word
//    joiner, soft hyphen, byte-order mark, bidirectional controls, variation selectors);
//  - dashes and hyphens (general category Pd, and U+2212 MINUS SIGN) become '-', the various spaces
//    (category Zs) become ' '.
// The look-alike view (Skeleton) is what keywords see: the plain view with every non-ASCII
// character whose confusable skeleton (ICU's spoof checker, after case folding when the keyword
// ignores case) is made of ASCII letters and digits replaced by that skeleton, so that Cyrillic or
// Greek letters that look Latin read as the Latin ones. ASCII characters and characters that look
// like no Latin letter (Chinese, most Cyrillic) stay as they are, so an ASCII or a Chinese text is
// its own view, and a keyword goes through the same steps as the text it is matched against.
//
// Every view keeps a SpanMap back to the text it was made from, so that positions of matches can
// be reported in the original bytes. A text that no step changes gives an identity view: no copy
// and no map (finding that out is one pass with a table lookup per non-ASCII character). Invalid
// UTF-8 is copied byte for byte. Thread-safe.
#ifndef CG_ENGINE_TEXT_TEXTVIEWS_H_
#define CG_ENGINE_TEXT_TEXTVIEWS_H_

#include <string>
#include <string_view>

#include "engine/text/SpanMap.h"

namespace vndlp::text {

struct TextView {
  bool identity = true;  // the view is the source text itself; `text` and `map` stay empty
  std::string text;
  SpanMap map;

  std::string_view Text(std::string_view source) const { return identity ? source : text; }
};

// True when every byte of `text` is ASCII.
bool IsAscii(std::string_view text);

// The plain view of `text` into *view. (Survey() tells cheaply whether it would change.)
void Normalize(std::string_view text, TextView* view);

// The look-alike view of `text` (which should be a plain view) into *view; `folded` case-folds
// non-ASCII characters first.
void Skeleton(std::string_view text, bool folded, TextView* view);

// A keyword as it appears in the look-alike view: Skeleton(Normalize(keyword)).
std::string KeywordView(std::string_view keyword, bool folded);

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_TEXTVIEWS_H_

// Guessing the encoding of undeclared text.
//
// Order of evidence, strongest first: a byte-order mark; the shape of UTF-16 (ASCII in UTF-16 has a
// zero byte in every other position; Chinese in UTF-16 has its high bytes in the ideograph block);
// UTF-8 validity; then uchardet's statistical guess. Large inputs are judged on samples (the head
// and slices spread over the rest), so that guessing never costs a full pass over the text.
#ifndef CG_ENGINE_TEXT_ENCODINGGUESS_H_
#define CG_ENGINE_TEXT_ENCODINGGUESS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vndlp::text {

struct _EncodingGuess {
  std::string name;  // "utf-8", "utf-16le", "utf-16be", "gb18030", or uchardet's name, lower case
  size_t bomBytes = 0;  // length of the byte-order mark at the start, 0 when none
};

// Never fails: when nothing else fits, the answer is "gb18030" (which decodes any bytes).
_EncodingGuess GuessEncoding(std::string_view bytes);

// Length of a byte-order mark of `encoding` ("utf-8", "utf-16le", "utf-16be") at the start of
// `bytes`, or 0.
size_t BomLength(std::string_view bytes, std::string_view encoding);

// True when the sampled parts of `bytes` are valid UTF-8 (a character cut at a sample's edge is
// allowed).
bool LooksLikeUtf8(std::string_view bytes);

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_ENCODINGGUESS_H_

// Tokenizer: the normalised words of a text, shared by the file fingerprints and the exact data
// match, so that a sample registered by the administrator and a scanned text are cut the same way.
//
// A token is a run of letters and digits, case-folded (ICU simple case folding); every Han, kana
// and Hangul character is a token of its own (those scripts are not written with spaces); groups
// of digits joined by single dashes or blanks are one token of the digits alone ("138-0013-8000"
// and "13800138000" are the same token, as are card numbers written in groups). Everything else
// (punctuation, blank space, markup the extractors left) separates tokens and is ignored, which is
// what makes fingerprints robust to reformatting.
//
// Each token keeps its byte span in the text (for match positions) and a 64-bit hash of its
// normalised form; the normalised forms themselves are kept only when asked for (exact data
// match hashes them with its salt).
//
// Threads: any (no state).
#ifndef VNDLP_ENGINE_DETECT_TOKENIZER_H_
#define VNDLP_ENGINE_DETECT_TOKENIZER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine::detect {

struct Token {
  uint32_t from = 0;  // byte span in the text
  uint32_t to = 0;
  uint32_t normFrom = 0;  // span of the normalised form in Tokens::normalised
  uint32_t normLength = 0;
  uint64_t hash = 0;  // of the normalised form
};

struct Tokens {
  std::vector<Token> tokens;
  std::string normalised;  // the normalised forms back to back (filled when keepNormalised)
  std::string_view Form(const Token& token) const {
    return std::string_view(normalised).substr(token.normFrom, token.normLength);
  }
};

// Tokenizes UTF-8 `text` (invalid bytes separate tokens) into *out (cleared first). At most
// `maxTokens` tokens are produced.
void Tokenize(std::string_view text, bool keepNormalised, Tokens* out, size_t maxTokens = SIZE_MAX);

// The normalised form of a whole value (its tokens joined by one blank): what exact data match
// compares.
std::string NormaliseValue(std::string_view value, size_t* tokenCount);

// 64-bit FNV-1a, the token hash.
uint64_t HashBytes(std::string_view bytes, uint64_t seed = 1469598103934665603ull);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_TOKENIZER_H_

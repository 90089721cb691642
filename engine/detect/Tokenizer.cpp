/*
 * Cuts UTF-8 text into case-folded tokens in one forward scan. Each code point is classed as
 * separator, word, digit or ideograph, and that class decides whether it extends the open token,
 * closes it or stands alone. The folded bytes gather in one buffer, which is hashed when its token
 * closes. NormaliseValue runs the same scan and joins the resulting forms into one string.
 */
#include "engine/detect/Tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace vndlp::engine::detect {
namespace {

enum class Kind { kSeparator, kWord, kDigit, kIdeograph };

// U8_NEXT yields a negative value for ill-formed bytes, which therefore act as separators. ASCII
// is settled before any ICU lookup.
Kind KindOf(UChar32 c) {
  if (c < 0) return Kind::kSeparator;
  if (c < 0x80) {
    if (c >= '0' && c <= '9') return Kind::kDigit;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::kWord;
    return Kind::kSeparator;
  }
  if (!u_isalnum(c)) return Kind::kSeparator;
  if (u_isdigit(c)) return Kind::kDigit;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  if (U_SUCCESS(status) && (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA ||
                            script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL)) {
    return Kind::kIdeograph;
  }
  return Kind::kWord;
}

void AppendFolded(UChar32 c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  if (u_isdigit(c)) c = '0' + u_charDigitValue(c);  // full-width and other digits as ASCII
  else c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
  if (!error) out->append(buffer, static_cast<size_t>(length));
}

}  // namespace

// The multiplication wraps modulo 2^64, as FNV intends. Passing an earlier result as the seed
// continues that hash: "b" seeded with the hash of "a" gives the hash of "ab".
uint64_t HashBytes(std::string_view bytes, uint64_t seed) {
  uint64_t hash = seed;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

void Tokenize(std::string_view text, bool keepNormalised, Tokens* out, size_t maxTokens) {
  out->tokens.clear();
  out->normalised.clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works here with int32_t offsets, so bytes past INT32_MAX are not read; this also keeps
  // the spans within uint32_t.
  const int32_t length = text.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text.size());
  std::string form;
  Kind current = Kind::kSeparator;
  uint32_t tokenFrom = 0;
  uint32_t tokenTo = 0;
  // Closes the open token and does nothing when none is open, so it can be called at any boundary.
  auto finish = [&] {
    if (current == Kind::kSeparator || form.empty()) return;
    Token token;
    token.from = tokenFrom;
    token.to = tokenTo;
    token.hash = HashBytes(form);
    if (keepNormalised) {
      token.normFrom = static_cast<uint32_t>(out->normalised.size());
      token.normLength = static_cast<uint32_t>(form.size());
      out->normalised += form;
    }
    out->tokens.push_back(token);
    form.clear();
    current = Kind::kSeparator;
  };
  int32_t i = 0;
  while (i < length && out->tokens.size() < maxTokens) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const Kind kind = KindOf(c);
    // The first finish() closes a word or number still open before the ideograph, the second keeps
    // whatever follows from joining it.
    if (kind == Kind::kIdeograph) {
      finish();
      current = Kind::kIdeograph;
      tokenFrom = static_cast<uint32_t>(start);
      tokenTo = static_cast<uint32_t>(i);
      AppendFolded(c, &form);
      finish();
      continue;
    }
    if (kind == Kind::kSeparator) {
      // A single dash or blank between two digit groups joins them.
      if (current == Kind::kDigit && (c == '-' || c == ' ') && i < length && bytes[i] >= '0' &&
          bytes[i] <= '9') {
        // Neither form nor tokenTo changes, so the dash enters the span only through the digit
        // after it. In "12--3" the first dash is followed by another dash, and the token "12"
        // closes.
        continue;
      }
      finish();
      continue;
    }
    // A word stays a word when digits follow, so the digit-group rule no longer applies to it:
    // "a1-2" gives "a1" and "2".
    const bool joins = current == kind || (current == Kind::kWord && kind == Kind::kDigit) ||
                       (current == Kind::kDigit && kind == Kind::kWord);
    if (!joins) {
      finish();
      current = kind;
      tokenFrom = static_cast<uint32_t>(start);
    } else if (current == Kind::kDigit && kind == Kind::kWord) {
      current = Kind::kWord;  // "A1234" or "12ab": a word
    }
    tokenTo = static_cast<uint32_t>(i);
    AppendFolded(c, &form);
  }
  finish();
}

// "Li-Ming 138-0013" becomes "li ming 1380013" with a count of 3. The blank keeps "ab c" and "a
// bc" apart.
std::string NormaliseValue(std::string_view value, size_t* tokenCount) {
  Tokens tokens;
  Tokenize(value, true, &tokens);
  std::string out;
  for (const Token& token : tokens.tokens) {
    if (!out.empty()) out.push_back(' ');
    out += tokens.Form(token);
  }
  if (tokenCount != nullptr) *tokenCount = tokens.tokens.size();
  return out;
}

}  // namespace vndlp::engine::detect

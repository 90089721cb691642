// TextSurvey: one fast pass over a text that says which of the matcher's extra steps it needs.
//
// Building normalised views and looking for encoded payloads costs several passes over a text,
// yet most texts need none of them: they hold no character that a view changes, no run of base64
// or hex and no escape. The survey finds out in one pass that classifies 64 bytes at a time, with
// two nibble-table lookups per 32 bytes where the processor has AVX2, with SSE2 comparisons where it
// has not (a byte loop elsewhere): bytes of non-ASCII characters outside the CJK ideographs (U+4000
// to U+9FFF, which no view changes), runs of 20 or more base64 characters, and the bytes that start
// escapes ('%', '&', '=', '\'). Only the characters it flags are decoded and looked up. It runs on
// every text before the matcher's scan, so its speed is part of the plain text's.
#ifndef CG_ENGINE_TEXT_TEXTSURVEY_H_
#define CG_ENGINE_TEXT_TEXTSURVEY_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace vndlp::text {

struct TextSurvey {
  enum : uint8_t {
    kChangesPlain = 1,   // some character is removed, folded or changed by NFKC
    kChangesFolded = 2,  // some character has a Latin look-alike skeleton after case folding
    kChangesCased = 4,   // some character has a Latin look-alike skeleton as it is
  };
  uint8_t changes = 0;
  // Offsets inside runs of 20 or more base64 characters, ascending (at most one per run start
  // seen; a long run may be named more than once).
  std::vector<uint64_t> runs;
  bool percent = false;    // a '%' occurs
  bool ampersand = false;  // '&'
  bool equals = false;     // '='
  bool backslash = false;  // '\'
};

// Surveys `text`. Thread-safe.
TextSurvey Survey(std::string_view text);

// The view flags (TextSurvey::kChanges*) of one non-ASCII code point (for tests).
uint8_t ChangesOf(uint32_t codePoint);

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_TEXTSURVEY_H_

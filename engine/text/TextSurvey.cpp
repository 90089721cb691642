#include "engine/text/TextSurvey.h"

#include <unicode/utf8.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/text/Payloads.h"

namespace vndlp::text {

// Defined with the views (TextViews.cpp), which own the per-character table.
uint8_t ChangesOf(uint32_t codePoint);

namespace {

struct BlockMasks {
  uint64_t alphabet = 0;     // base64 characters (both alphabets)
  uint64_t interesting = 0;  // lead bytes of characters a view may change
  uint64_t escapes = 0;      // '%', '&', '=', '\'
};

bool IsAlphabet(uint8_t c) {
  const uint8_t lower = c | 0x20;
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}
bool IsInteresting(uint8_t c) { return c >= 0xC0 && !(c >= 0xE4 && c <= 0xE9); }

// Bytes [0, n) of `s` (n <= 64), one byte at a time.
BlockMasks ClassifyBytes(const uint8_t* s, size_t n, TextSurvey* survey) {
  BlockMasks masks;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (IsAlphabet(c)) masks.alphabet |= uint64_t{1} << i;
    if (IsInteresting(c)) masks.interesting |= uint64_t{1} << i;
    survey->percent = survey->percent || c == '%';
    survey->ampersand = survey->ampersand || c == '&';
    survey->equals = survey->equals || c == '=';
    survey->backslash = survey->backslash || c == '\\';
  }
  return masks;
}

#if defined(__SSE2__)
struct EscapeSeen {
  __m128i percent = _mm_setzero_si128();
  __m128i ampersand = _mm_setzero_si128();
  __m128i equals = _mm_setzero_si128();
  __m128i backslash = _mm_setzero_si128();
};

inline __m128i InRange(__m128i x, uint8_t low, uint8_t high) {
  const __m128i clamped = _mm_min_epu8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(low))),
                                       _mm_set1_epi8(static_cast<char>(high)));
  return _mm_cmpeq_epi8(clamped, x);
}

BlockMasks Classify64(const uint8_t* s, EscapeSeen* seen) {
  BlockMasks masks;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    __m128i alphabet = _mm_or_si128(InRange(lower, 'a', 'z'), InRange(x, '0', '9'));
    alphabet = _mm_or_si128(alphabet, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('/'))));
    alphabet = _mm_or_si128(alphabet, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('_'))));
    const __m128i interesting = _mm_andnot_si128(InRange(x, 0xE4, 0xE9), InRange(x, 0xC0, 0xFF));
    const __m128i percent = _mm_cmpeq_epi8(x, _mm_set1_epi8('%'));
    const __m128i ampersand = _mm_cmpeq_epi8(x, _mm_set1_epi8('&'));
    const __m128i equals = _mm_cmpeq_epi8(x, _mm_set1_epi8('='));
    const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    seen->percent = _mm_or_si128(seen->percent, percent);
    seen->ampersand = _mm_or_si128(seen->ampersand, ampersand);
    seen->equals = _mm_or_si128(seen->equals, equals);
    seen->backslash = _mm_or_si128(seen->backslash, backslash);
    masks.alphabet |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(alphabet)))
                      << (16 * k);
    masks.interesting |=
        static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(interesting))) << (16 * k);
  }
  return masks;
}
#endif

}  // namespace

TextSurvey Survey(std::string_view text) {
  TextSurvey survey;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  constexpr uint8_t kAll =
      TextSurvey::kChangesPlain | TextSurvey::kChangesFolded | TextSurvey::kChangesCased;
  uint64_t run = 0;       // base64 characters just before the current block
  bool runNamed = false;  // that run is in survey.runs already
#if defined(__SSE2__)
  EscapeSeen seen;
#endif
  for (size_t block = 0; block < n; block += 64) {
    const size_t length = n - block < 64 ? n - block : 64;
    BlockMasks masks;
#if defined(__SSE2__)
    if (length == 64) {
      masks = Classify64(s + block, &seen);
    } else {
      masks = ClassifyBytes(s + block, length, &survey);
    }
#else
    masks = ClassifyBytes(s + block, length, &survey);
#endif
    const uint64_t valid = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    const uint64_t alphabet = masks.alphabet & valid;
    // Characters a view may change: decoded and looked up, until every kind has been seen.
    for (uint64_t bits = masks.interesting & valid; bits != 0 && survey.changes != kAll;
         bits &= bits - 1) {
      int32_t at = static_cast<int32_t>(block + static_cast<size_t>(__builtin_ctzll(bits)));
      UChar32 c;
      U8_NEXT(s, at, static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n), c);
      if (c >= 0) survey.changes |= ChangesOf(static_cast<uint32_t>(c));
    }
    // Runs of base64 characters: the one carried over from the blocks before, and those inside.
    if (alphabet == ~uint64_t{0}) {
      run += 64;
      if (run >= kMinEncodedRun && !runNamed) {
        survey.runs.push_back(block);
        runNamed = true;
      }
      continue;
    }
    const uint64_t lead = static_cast<uint64_t>(__builtin_ctzll(~alphabet));
    if (run + lead >= kMinEncodedRun && !runNamed) survey.runs.push_back(block);
    uint64_t inside = alphabet;  // bit i: bits i .. i+19 are all set
    inside &= inside >> 1;
    inside &= inside >> 2;
    inside &= inside >> 4;
    inside &= inside >> 8;
    inside &= inside >> 4;
    for (uint64_t starts = inside & ~(inside << 1); starts != 0; starts &= starts - 1) {
      const uint64_t at = block + static_cast<uint64_t>(__builtin_ctzll(starts));
      if (at != block || run == 0) survey.runs.push_back(at);
    }
    run = length == 64 ? static_cast<uint64_t>(__builtin_clzll(~alphabet)) : 0;
    runNamed = false;
  }
#if defined(__SSE2__)
  survey.percent = survey.percent || _mm_movemask_epi8(seen.percent) != 0;
  survey.ampersand = survey.ampersand || _mm_movemask_epi8(seen.ampersand) != 0;
  survey.equals = survey.equals || _mm_movemask_epi8(seen.equals) != 0;
  survey.backslash = survey.backslash || _mm_movemask_epi8(seen.backslash) != 0;
#endif
  return survey;
}

}  // namespace vndlp::text

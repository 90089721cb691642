#include "engine/text/TextSurvey.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/text/CpuFeatures.h"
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

// Blocks classified in one call of a vector classifier, so that its constants are set up once per
// 4 KiB rather than once per block.
constexpr size_t kBatch = 64;

bool IsAlphabet(uint8_t c) {
  const uint8_t lower = c | 0x20;
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}
bool IsInteresting(uint8_t c) { return c >= 0xC0 && !(c >= 0xE4 && c <= 0xE9); }
bool IsEscape(uint8_t c) { return c == '%' || c == '&' || c == '=' || c == '\\'; }

// Bytes [0, n) of `s` (n <= 64), one byte at a time.
BlockMasks ClassifyBytes(const uint8_t* s, size_t n) {
  BlockMasks masks;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (IsAlphabet(c)) masks.alphabet |= uint64_t{1} << i;
    if (IsInteresting(c)) masks.interesting |= uint64_t{1} << i;
    if (IsEscape(c)) masks.escapes |= uint64_t{1} << i;
  }
  return masks;
}

#if !defined(__SSE2__)
// The 64-byte blocks of s[0, 64 * count), one byte at a time.
void ClassifyBlocksBytes(const uint8_t* s, size_t count, BlockMasks* out) {
  for (size_t b = 0; b < count; ++b) out[b] = ClassifyBytes(s + 64 * b, 64);
}
#endif

#if defined(__SSE2__)
inline __m128i InRange(__m128i x, uint8_t low, uint8_t high) {
  const __m128i clamped = _mm_min_epu8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(low))),
                                       _mm_set1_epi8(static_cast<char>(high)));
  return _mm_cmpeq_epi8(clamped, x);
}

// The same with SSE2, 16 bytes at a time.
void ClassifyBlocksSse2(const uint8_t* s, size_t count, BlockMasks* out) {
  for (size_t b = 0; b < count; ++b, s += 64) {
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
      const __m128i escapes = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('%')),
                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))),
                                           _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('=')),
                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
      const int shift = 16 * k;
      masks.alphabet |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(alphabet)))
                        << shift;
      masks.interesting |=
          static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(interesting))) << shift;
      masks.escapes |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(escapes)))
                       << shift;
    }
    out[b] = masks;
  }
}
#endif

#if defined(__x86_64__)
// With AVX2 each byte is classified by two table lookups, one per nibble (PSHUFB): a bit of the
// low nibble's entry and the same bit of the high nibble's entry are both set exactly when the
// byte is in the group that bit stands for. Eight groups cover the base64 alphabets and the
// escapes; bytes of 0x80 and above are in none (their high nibbles' entries are zero).
enum : uint8_t {
  kPlusDashSlash = 0x01,  // 0x2B 0x2D 0x2F
  kPercentAmp = 0x02,     // 0x25 0x26 (escapes)
  kDigit = 0x04,          // 0x30-0x39
  kEquals = 0x08,         // 0x3D (escape)
  kLetterFrom1 = 0x10,    // 0x41-0x4F, 0x61-0x6F
  kLetterTo10 = 0x20,     // 0x50-0x5A, 0x70-0x7A
  kUnderscore = 0x40,     // 0x5F
  kBackslash = 0x80,      // 0x5C (escape)
  kAlphabetGroups = kPlusDashSlash | kDigit | kLetterFrom1 | kLetterTo10 | kUnderscore,
  kEscapeGroups = kPercentAmp | kEquals | kBackslash,
};

constexpr uint8_t LowNibbleGroups(unsigned low) {
  uint8_t groups = 0;
  if (low == 0xB || low == 0xD || low == 0xF) groups |= kPlusDashSlash;
  if (low == 0x5 || low == 0x6) groups |= kPercentAmp;
  if (low <= 0x9) groups |= kDigit;
  if (low == 0xD) groups |= kEquals;
  if (low >= 0x1) groups |= kLetterFrom1;
  if (low <= 0xA) groups |= kLetterTo10;
  if (low == 0xF) groups |= kUnderscore;
  if (low == 0xC) groups |= kBackslash;
  return groups;
}

constexpr uint8_t HighNibbleGroups(unsigned high) {
  switch (high) {
    case 0x2: return kPlusDashSlash | kPercentAmp;
    case 0x3: return kDigit | kEquals;
    case 0x4:
    case 0x6: return kLetterFrom1;
    case 0x5: return kLetterTo10 | kUnderscore | kBackslash;
    case 0x7: return kLetterTo10;
    default: return 0;
  }
}

template <uint8_t (*Groups)(unsigned)>
constexpr std::array<uint8_t, 16> NibbleTable() {
  std::array<uint8_t, 16> table{};
  for (unsigned i = 0; i < 16; ++i) table[i] = Groups(i);
  return table;
}

constexpr std::array<uint8_t, 16> kLowNibble = NibbleTable<LowNibbleGroups>();
constexpr std::array<uint8_t, 16> kHighNibble = NibbleTable<HighNibbleGroups>();

__attribute__((target("avx2"))) void ClassifyBlocksAvx2(const uint8_t* s, size_t count,
                                                        BlockMasks* out) {
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibble.data())));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibble.data())));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i alphabetGroups = _mm256_set1_epi8(static_cast<char>(kAlphabetGroups));
  const __m256i escapeGroups = _mm256_set1_epi8(static_cast<char>(kEscapeGroups));
  const __m256i leadLow = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i cjkLow = _mm256_set1_epi8(static_cast<char>(0xE4));
  const __m256i cjkHigh = _mm256_set1_epi8(static_cast<char>(0xE9));
  const __m256i zero = _mm256_setzero_si256();
  for (size_t b = 0; b < count; ++b, s += 64) {
    BlockMasks masks;
    for (int k = 0; k < 2; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k));
      const __m256i groups = _mm256_and_si256(
          _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
      const auto notAlphabet = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(groups, alphabetGroups), zero)));
      const auto notEscape = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(groups, escapeGroups), zero)));
      const int shift = 32 * k;
      masks.alphabet |= static_cast<uint64_t>(~notAlphabet) << shift;
      masks.escapes |= static_cast<uint64_t>(~notEscape) << shift;
      // Lead bytes of 0xC0 and above outside 0xE4-0xE9 (without a branch: mixed text would
      // mispredict one at every other block).
      const __m256i lead = _mm256_cmpeq_epi8(_mm256_max_epu8(x, leadLow), x);
      const __m256i cjk =
          _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(x, cjkLow), cjkHigh), x);
      masks.interesting |= static_cast<uint64_t>(static_cast<uint32_t>(
                               _mm256_movemask_epi8(_mm256_andnot_si256(cjk, lead))))
                           << shift;
    }
    out[b] = masks;
  }
}

#endif

using ClassifyBlocks = void (*)(const uint8_t*, size_t, BlockMasks*);

// The fastest classifier this processor runs.
ClassifyBlocks BlockClassifier() {
#if defined(__x86_64__)
  if (HasAvx2()) return ClassifyBlocksAvx2;
#endif
#if defined(__SSE2__)
  return ClassifyBlocksSse2;
#else
  return ClassifyBlocksBytes;
#endif
}

// Sets the survey's escape flags from the bytes `escapes` marks in the block at `s`.
void NoteEscapes(const uint8_t* s, uint64_t escapes, TextSurvey* survey) {
  for (; escapes != 0; escapes &= escapes - 1) {
    switch (s[__builtin_ctzll(escapes)]) {
      case '%': survey->percent = true; break;
      case '&': survey->ampersand = true; break;
      case '=': survey->equals = true; break;
      default: survey->backslash = true; break;
    }
  }
}

}  // namespace

TextSurvey Survey(std::string_view text) {
  TextSurvey survey;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  constexpr uint8_t kAll =
      TextSurvey::kChangesPlain | TextSurvey::kChangesFolded | TextSurvey::kChangesCased;
  const ClassifyBlocks classify = BlockClassifier();
  uint64_t run = 0;       // base64 characters just before the current block
  bool runNamed = false;  // that run is in survey.runs already
  BlockMasks batch[kBatch];
  size_t batchStart = 0;  // offset of batch[0]
  size_t batchBlocks = 0;
  for (size_t block = 0; block < n; block += 64) {
    const size_t length = n - block < 64 ? n - block : 64;
    if (block >= batchStart + 64 * batchBlocks) {
      batchStart = block;
      batchBlocks = std::min(kBatch, (n - block) / 64);
      if (batchBlocks > 0) {
        classify(s + block, batchBlocks, batch);
      } else {
        batch[0] = ClassifyBytes(s + block, length);
        batchBlocks = 1;
      }
    }
    const BlockMasks& masks = batch[(block - batchStart) / 64];
    if (masks.escapes != 0) NoteEscapes(s + block, masks.escapes, &survey);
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
  return survey;
}

}  // namespace vndlp::text

// IsValidUtf8Text: the scalar check, and where the processor has AVX2 a check of 32 bytes at a
// time by three nibble-table lookups per block (each pair of adjacent bytes is looked up by the
// first byte's high and low nibble and the second byte's high nibble; the bits left set name the
// error), with the third and fourth bytes of long sequences told from their lead bytes two and
// three places back. A block of ASCII after a complete sequence costs one comparison.
#include <cstdint>
#include <cstring>
#include <bit>
#include <string_view>

#include "engine/extract/TextOutput.h"
#include "engine/text/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vndlp::engine {
namespace {

bool IsValidUtf8Scalar(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (at < end) {
    if (*at < 0x80) {
      // Markup and Latin text are mostly ASCII: skip it eight bytes at a time, straight to the
      // first byte with its high bit set.
      while (end - at >= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        const uint64_t high = word & 0x8080808080808080ull;
        if (high != 0) {
          if constexpr (std::endian::native == std::endian::little) {
            at += std::countr_zero(high) / 8;
          }
          break;
        }
        at += 8;
      }
      while (at < end && *at < 0x80) ++at;
      continue;
    }
    const unsigned char lead = *at;
    const ptrdiff_t left = end - at;
    if (lead < 0xC2) {
      return false;  // a continuation byte, or the lead of an overlong two-byte form
    } else if (lead < 0xE0) {
      if (left < 2 || !continuation(at[1])) return false;
      at += 2;
    } else if (lead < 0xF0) {
      if (left < 3 || !continuation(at[1]) || !continuation(at[2])) return false;
      if (lead == 0xE0 && at[1] < 0xA0) return false;   // overlong
      if (lead == 0xED && at[1] >= 0xA0) return false;  // a surrogate
      at += 3;
    } else if (lead < 0xF5) {
      if (left < 4 || !continuation(at[1]) || !continuation(at[2]) || !continuation(at[3]))
        return false;
      if (lead == 0xF0 && at[1] < 0x90) return false;   // overlong
      if (lead == 0xF4 && at[1] >= 0x90) return false;  // past U+10FFFF
      at += 4;
    } else {
      return false;
    }
  }
  return true;
}

#if defined(__x86_64__)
// What a pair of adjacent bytes can be wrong by (a bit each; the tables below set, for every
// nibble, the errors that nibble is part of).
constexpr uint8_t kTooShort = 1 << 0;          // a lead byte followed by a lead byte or ASCII
constexpr uint8_t kTooLong = 1 << 1;           // ASCII followed by a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;         // E0 followed by 80-9F
constexpr uint8_t kTooLarge = 1 << 3;          // F4 followed by 90-BF, or F5-FF
constexpr uint8_t kSurrogate = 1 << 4;         // ED followed by A0-BF
constexpr uint8_t kOverlong2 = 1 << 5;         // C0 or C1
constexpr uint8_t kTooLarge1000 = 1 << 6;      // F5-FF followed by 80-8F
constexpr uint8_t kOverlong4 = 1 << 6;         // F0 followed by 80-8F
constexpr uint8_t kTwoContinuations = 1 << 7;  // right only as a sequence's third or fourth byte
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

// By the first byte's high nibble.
constexpr uint8_t kFirstHigh[16] = {kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTwoContinuations,
                                    kTwoContinuations,
                                    kTwoContinuations,
                                    kTwoContinuations,
                                    kTooShort | kOverlong2,
                                    kTooShort,
                                    kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// By the first byte's low nibble.
constexpr uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                   kCarry | kOverlong2,
                                   kCarry,
                                   kCarry,
                                   kCarry | kTooLarge,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000};
// By the second byte's high nibble.
constexpr uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

__attribute__((target("avx2"))) __m256i Table(const uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// The bytes of `input` moved `N` places up, the places filled from the end of `previous`.
template <int N>
__attribute__((target("avx2"))) __m256i Earlier(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

struct Avx2Checker {
  __m256i firstHigh, firstLow, secondHigh, nibble;
  __m256i previous = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256();  // the previous block ends inside a sequence
  __m256i error = _mm256_setzero_si256();

  __attribute__((target("avx2"))) Avx2Checker()
      : firstHigh(Table(kFirstHigh)),
        firstLow(Table(kFirstLow)),
        secondHigh(Table(kSecondHigh)),
        nibble(_mm256_set1_epi8(0x0F)) {}

  __attribute__((target("avx2"))) void Block(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      error = _mm256_or_si256(error, incomplete);  // ASCII where a sequence had to go on
      incomplete = _mm256_setzero_si256();
      previous = input;
      return;
    }
    const __m256i prev1 = Earlier<1>(input, previous);
    const __m256i found = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
            _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(secondHigh, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // A continuation byte two places after a lead of three or more bytes, or three places after
    // one of four, is where it must be.
    const __m256i third =
        _mm256_subs_epu8(Earlier<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth =
        _mm256_subs_epu8(Earlier<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i expected =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(expected, found));
    // A lead byte in the last three places whose sequence the next block must finish.
    const __m256i last = _mm256_setr_epi8(
        char(255), char(255), char(255), char(255), char(255), char(255), char(255), char(255),
        char(255), char(255), char(255), char(255), char(255), char(255), char(255), char(255),
        char(255), char(255), char(255), char(255), char(255), char(255), char(255), char(255),
        char(255), char(255), char(255), char(255), char(255), char(0xF0 - 1), char(0xE0 - 1),
        char(0xC0 - 1));
    incomplete = _mm256_subs_epu8(input, last);
    previous = input;
  }

  __attribute__((target("avx2"))) bool Valid() const {
    return _mm256_testz_si256(error, error) != 0;
  }
};

__attribute__((target("avx2"))) bool IsValidUtf8Avx2(std::string_view bytes) {
  Avx2Checker checker;
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 32; at += 32, left -= 32) {
    checker.Block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  }
  // The rest with zeros after it: a sequence cut at the end meets a zero, which no sequence
  // continues with.
  alignas(32) char tail[32] = {};
  if (left != 0) std::memcpy(tail, at, left);
  checker.Block(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  return checker.Valid();
}
#endif

}  // namespace

bool IsValidUtf8Text(std::string_view bytes) {
#if defined(__x86_64__)
  // Short texts are not worth the tables' set-up.
  if (bytes.size() >= 64 && text::HasAvx2()) return IsValidUtf8Avx2(bytes);
#endif
  return IsValidUtf8Scalar(bytes);
}

}  // namespace vndlp::engine

// How the views are built. Both walk the text once, code point by code point, and write a piece
// per character (or per normalisation segment): ASCII and characters that no step changes are
// copied, so a mostly-ASCII text costs little more than a copy and a short map.
//
// NFKC works on segments: a character and the combining marks after it (the next character that
// has a normalisation boundary before it starts a new segment). Characters that ICU calls inert
// under NFKC cannot change or combine and are copied without calling the normaliser; that covers
// almost all Chinese text.
//
// What each character does (is it removed or folded, does NFKC change it into letters, has it a
// Latin look-alike skeleton) is looked up per code point. ICU answers per string, which is too slow
// to call for every character of a long text, so the answers for the Basic Multilingual Plane are
// worked out once per 256-code-point page, on first use, and shared by all threads. A text is
// first checked for any character that changes; most are not, and are their own views.
#include "engine/text/TextViews.h"

#include "engine/text/TextSurvey.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vndlp::text {
namespace {

constexpr int32_t kMaxSegment = 64;  // code points in one NFKC segment before it is cut

void AppendUtf8(UChar32 c, std::string* out) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out->append(buf, static_cast<size_t>(n));
}

std::string Utf16ToUtf8(const UChar* s, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(s, i, n, c);
    AppendUtf8(c, &out);
  }
  return out;
}

bool IsIgnorable(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}
bool IsDash(UChar32 c) { return c == 0x2212 || u_charType(c) == U_DASH_PUNCTUATION; }
bool IsSpace(UChar32 c) { return u_charType(c) == U_SPACE_SEPARATOR; }

const UNormalizer2* Nfkc() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    return U_SUCCESS(status) ? nfkc : nullptr;
  }();
  return instance;
}

// Decodes the code point at `i` of `s` (length n); -1 for an invalid byte, which then is one byte.
UChar32 NextCodePoint(const uint8_t* s, int32_t n, int32_t* i) {
  UChar32 c;
  U8_NEXT(s, *i, n, c);
  return c;
}

bool BoundaryBefore(const UNormalizer2* nfkc, const uint8_t* s, int32_t n, int32_t at) {
  if (at >= n || s[at] < 0x80) return true;
  int32_t i = at;
  UChar32 c = NextCodePoint(s, n, &i);
  return c < 0 || unorm2_hasBoundaryBefore(nfkc, c) != 0;
}

// ---- what each character does in the views -----------------------------------------------------

enum : uint8_t {
  kChangesPlain = 1,   // removed, folded, or changed by NFKC (or a combining mark NFKC may compose)
  kChangesFolded = 2,  // has a Latin look-alike skeleton after case folding
  kChangesCased = 4,   // has a Latin look-alike skeleton as it is
};

const USpoofChecker* SpoofChecker() {
  static const USpoofChecker* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* checker = uspoof_open(&status);
    return U_SUCCESS(status) ? checker : nullptr;
  }();
  return instance;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters and digits of any script in `utf8`.
bool HasLetterOrDigit(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), at, static_cast<int32_t>(utf8.size()),
            c);
    if (c >= 0 && (u_isalnum(c) != 0)) return true;
    i = static_cast<size_t>(at);
  }
  return false;
}

// The skeleton of `c` when it is a look-alike of Latin letters or digits (only ASCII letters and
// digits in it); empty otherwise. Other characters keep their own form, so that Chinese, Japanese
// or Cyrillic words that are not disguised Latin stay as they are.
std::string LookAlike(UChar32 c, bool folded) {
  UChar source[U16_MAX_LENGTH * 3];
  int32_t n = 0;
  U16_APPEND_UNSAFE(source, n, c);
  UErrorCode status = U_ZERO_ERROR;
  if (folded) {
    UChar fold[U16_MAX_LENGTH * 3];
    int32_t m = u_strFoldCase(fold, static_cast<int32_t>(std::size(fold)), source, n,
                              U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return {};
    std::copy(fold, fold + m, source);
    n = m;
  }
  const USpoofChecker* checker = SpoofChecker();
  if (checker == nullptr) return {};
  UChar skeleton[64];
  int32_t m = uspoof_getSkeleton(checker, 0, source, n, skeleton,
                                 static_cast<int32_t>(std::size(skeleton)), &status);
  if (U_FAILURE(status) || m == 0) return {};
  std::string out = Utf16ToUtf8(skeleton, m);
  for (char k : out) {
    if (!IsAsciiAlnum(k)) return {};
  }
  return out;
}

// What NFKC makes of `c` alone when that matters for matching: a letter or digit in another form
// (fullwidth, ligature, circled, mathematical). Compatibility forms of punctuation ("，", "：")
// stay as written: they carry no letters, and Chinese text is full of them.
bool NfkcMatters(const UNormalizer2* nfkc, UChar32 c, const std::string& original) {
  if (nfkc == nullptr || unorm2_isInert(nfkc, c)) return false;
  if (u_getCombiningClass(c) != 0) return true;  // may compose with the character before it
  UChar source[U16_MAX_LENGTH];
  int32_t n = 0;
  U16_APPEND_UNSAFE(source, n, c);
  UChar target[64];
  UErrorCode status = U_ZERO_ERROR;
  int32_t m =
      unorm2_normalize(nfkc, source, n, target, static_cast<int32_t>(std::size(target)), &status);
  if (U_FAILURE(status)) return false;
  const std::string normalised = Utf16ToUtf8(target, m);
  return normalised != original && HasLetterOrDigit(normalised);
}

struct CharInfo {
  uint8_t flags = 0;
  std::string folded;  // look-alike skeletons (when the flags say so)
  std::string cased;
};

CharInfo ComputeInfo(UChar32 c) {
  CharInfo info;
  std::string original;
  AppendUtf8(c, &original);
  if (IsIgnorable(c) || IsDash(c) || IsSpace(c) || NfkcMatters(Nfkc(), c, original))
    info.flags |= kChangesPlain;
  info.folded = LookAlike(c, true);
  info.cased = LookAlike(c, false);
  if (!info.folded.empty() && info.folded != original) info.flags |= kChangesFolded;
  if (!info.cased.empty() && info.cased != original) info.flags |= kChangesCased;
  return info;
}

// The characters of the Basic Multilingual Plane are worked out once per 256-code-point page, on
// first use, and shared by all threads; others each time (they are rare in text).
struct InfoPage {
  std::once_flag once;
  std::array<CharInfo, 256> entries;
};

const CharInfo& BmpInfo(UChar32 c) {
  static std::array<InfoPage, 256> pages;
  InfoPage& page = pages[static_cast<size_t>(c >> 8)];
  std::call_once(page.once, [&] {
    const UChar32 first = c & ~0xFF;
    for (UChar32 k = 0; k < 256; ++k) page.entries[static_cast<size_t>(k)] = ComputeInfo(first + k);
  });
  return page.entries[static_cast<size_t>(c & 0xFF)];
}

// Flags of the character at `c` (non-ASCII); `scratch` holds the info of one outside the BMP.
const CharInfo& InfoOf(UChar32 c, CharInfo* scratch) {
  if (c <= 0xFFFF) return BmpInfo(c);
  *scratch = ComputeInfo(c);
  return *scratch;
}

// True when some character of `text` has one of `flags`: the views must be built. Runs of ASCII
// are skipped eight bytes at a time.
bool AnyCharWith(std::string_view text, uint8_t flags) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  CharInfo scratch;
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      while (i < n && s[i] < 0x80) ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    if ((InfoOf(c, &scratch).flags & flags) != 0) return true;
  }
  return false;
}

}  // namespace

uint8_t ChangesOf(uint32_t codePoint) {
  if (codePoint < 0x80 || codePoint > 0x10FFFF) return 0;
  if (codePoint > 0xFFFF) return ComputeInfo(static_cast<UChar32>(codePoint)).flags;
  // The flags alone, in a flat table beside the pages: the survey asks for them at every
  // punctuation mark of a Chinese text.
  // A page is published once by pointer (the first thread to finish wins, others drop theirs); the
  // pages live as long as the process.
  static std::array<std::atomic<const uint8_t*>, 256> pages{};
  const size_t page = codePoint >> 8;
  const uint8_t* flags = pages[page].load(std::memory_order_acquire);
  if (flags == nullptr) {
    auto* made = new uint8_t[256];
    for (uint32_t k = 0; k < 256; ++k)
      made[k] = BmpInfo(static_cast<UChar32>((page << 8) | k)).flags;
    const uint8_t* expected = nullptr;
    if (pages[page].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      flags = made;
    } else {
      delete[] made;
      flags = expected;
    }
  }
  return flags[codePoint & 0xFF];
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

void Normalize(std::string_view text, TextView* view) {
  *view = TextView{};
  if (!AnyCharWith(text, kChangesPlain)) return;
  const UNormalizer2* nfkc = Nfkc();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  std::string& out = view->text;
  out.reserve(text.size());
  bool changed = false;
  std::vector<UChar> segment;
  std::vector<UChar> normalised;
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    if (s[i] < 0x80 && (nfkc == nullptr || BoundaryBefore(nfkc, s, n, i + 1))) {
      // A run of ASCII that no combining mark follows: copied.
      int32_t end = i + 1;
      while (end < n && s[end] < 0x80) ++end;
      if (end < n && nfkc != nullptr && !BoundaryBefore(nfkc, s, n, end))
        --end;  // its last letter combines
      if (end == start) end = start + 1;
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      view->map.Add(static_cast<uint64_t>(end - start), static_cast<uint64_t>(start),
                    static_cast<uint64_t>(end), true);
      i = end;
      continue;
    }
    UChar32 c = NextCodePoint(s, n, &i);
    // Most characters change in no way (the table says so) and combine with nothing after them.
    if (c < 0 || ((ChangesOf(static_cast<uint32_t>(c)) & kChangesPlain) == 0 &&
                  (nfkc == nullptr || BoundaryBefore(nfkc, s, n, i)))) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      view->map.Add(static_cast<uint64_t>(i - start), static_cast<uint64_t>(start),
                    static_cast<uint64_t>(i), true);
      continue;
    }
    if (IsIgnorable(c)) {
      changed = true;
      continue;
    }
    if (IsDash(c) || IsSpace(c)) {
      out.push_back(IsDash(c) ? '-' : ' ');
      view->map.Add(1, static_cast<uint64_t>(start), static_cast<uint64_t>(i), false);
      changed = true;
      continue;
    }
    if (nfkc == nullptr || (unorm2_isInert(nfkc, c) && BoundaryBefore(nfkc, s, n, i))) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      view->map.Add(static_cast<uint64_t>(i - start), static_cast<uint64_t>(start),
                    static_cast<uint64_t>(i), true);
      continue;
    }
    // One segment: this character and what combines with it.
    segment.clear();
    UChar units[U16_MAX_LENGTH];
    int32_t u = 0;
    U16_APPEND_UNSAFE(units, u, c);
    segment.insert(segment.end(), units, units + u);
    for (int32_t count = 1; count < kMaxSegment && i < n && !BoundaryBefore(nfkc, s, n, i);
         ++count) {
      int32_t next = i;
      UChar32 d = NextCodePoint(s, n, &next);
      if (d < 0 || IsIgnorable(d)) break;
      u = 0;
      U16_APPEND_UNSAFE(units, u, d);
      segment.insert(segment.end(), units, units + u);
      i = next;
    }
    UErrorCode status = U_ZERO_ERROR;
    normalised.resize(segment.size() * 4 + 8);
    int32_t m =
        unorm2_normalize(nfkc, segment.data(), static_cast<int32_t>(segment.size()),
                         normalised.data(), static_cast<int32_t>(normalised.size()), &status);
    const std::string_view original =
        text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    std::string replaced =
        U_SUCCESS(status) ? Utf16ToUtf8(normalised.data(), m) : std::string(original);
    if (!HasLetterOrDigit(replaced))
      replaced = std::string(original);  // punctuation stays as written
    // What NFKC gives may itself be a dash or a space of another kind (U+FE58 SMALL EM DASH).
    std::string folded;
    for (size_t k = 0; k < replaced.size();) {
      int32_t at = static_cast<int32_t>(k);
      UChar32 r;
      U8_NEXT(reinterpret_cast<const uint8_t*>(replaced.data()), at,
              static_cast<int32_t>(replaced.size()), r);
      if (r >= 0 && IsIgnorable(r)) {
      } else if (r >= 0 && r >= 0x80 && IsDash(r)) {
        folded.push_back('-');
      } else if (r >= 0 && r >= 0x80 && IsSpace(r)) {
        folded.push_back(' ');
      } else {
        folded.append(replaced, k, static_cast<size_t>(at) - k);
      }
      k = static_cast<size_t>(at);
    }
    const bool same = folded == original;
    changed = changed || !same;
    out += folded;
    view->map.Add(folded.size(), static_cast<uint64_t>(start), static_cast<uint64_t>(i), same);
  }
  if (!changed) *view = TextView{};
  else view->identity = false;
}

void Skeleton(std::string_view text, bool folded, TextView* view) {
  *view = TextView{};
  const uint8_t flag = folded ? kChangesFolded : kChangesCased;
  if (!AnyCharWith(text, flag)) return;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  std::string& out = view->text;
  out.reserve(text.size());
  CharInfo scratch;
  int32_t copied = 0;  // start of the run not yet copied
  auto flush = [&](int32_t upTo) {
    if (upTo <= copied) return;
    out.append(text.substr(static_cast<size_t>(copied), static_cast<size_t>(upTo - copied)));
    view->map.Add(static_cast<uint64_t>(upTo - copied), static_cast<uint64_t>(copied),
                  static_cast<uint64_t>(upTo), true);
  };
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    const CharInfo& info = InfoOf(c, &scratch);
    if ((info.flags & flag) == 0) continue;
    flush(start);
    const std::string& skeleton = folded ? info.folded : info.cased;
    out += skeleton;
    view->map.Add(skeleton.size(), static_cast<uint64_t>(start), static_cast<uint64_t>(i), false);
    copied = i;
  }
  flush(n);
  view->identity = false;
}

std::string KeywordView(std::string_view keyword, bool folded) {
  TextView plain;
  Normalize(keyword, &plain);
  const std::string_view normalised = plain.Text(keyword);
  TextView lookAlike;
  Skeleton(normalised, folded, &lookAlike);
  return std::string(lookAlike.Text(normalised));
}

}  // namespace vndlp::text

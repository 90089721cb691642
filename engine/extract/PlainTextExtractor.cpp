#include "engine/extract/PlainTextExtractor.h"

#include <utf8.h>

#include <algorithm>
#include <cstring>

#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr size_t kShapeBytes = 4096;
constexpr size_t kHeadSampleBytes = 64 * 1024;
constexpr size_t kWindowBytes = 4096;
constexpr size_t kWindowCount = 16;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool HasUtf16Mark(std::string_view bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

bool HasNulInHead(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kShapeBytes);
  return std::memchr(head.data(), 0, head.size()) != nullptr;
}

// Shrinks a window cut from the middle of a text to whole UTF-8 sequences: skips continuation
// bytes at its start and drops an incomplete sequence at its end.
std::string_view ToWholeSequences(std::string_view window, bool cutAtStart, bool cutAtEnd) {
  size_t start = 0;
  if (cutAtStart) {
    while (start < window.size() && start < 3 &&
           (static_cast<unsigned char>(window[start]) & 0xC0) == 0x80) {
      ++start;
    }
  }
  size_t end = window.size();
  if (cutAtEnd) {
    for (size_t back = 1; back <= 4 && back <= end - start; ++back) {
      const auto c = static_cast<unsigned char>(window[end - back]);
      if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
      const size_t need = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 1;
      if (need > back) end -= back;  // the sequence runs past the window
      break;
    }
  }
  return window.substr(start, end - start);
}

// True when the head of `bytes`, decoded in the encoding the guesser picks, is text: at most 2%
// replacement or control characters. `utf16Only`: only when the guess is UTF-16.
bool DecodedHeadIsText(std::string_view bytes, bool utf16Only) {
  const text::DecodedText head = text::Decode(bytes.substr(0, kShapeBytes & ~size_t{1}), "");
  if (utf16Only && !StartsWith(head.encoding, "utf-16")) return false;
  size_t bad = 0;
  size_t total = 0;
  for (auto it = head.utf8.begin(); it != head.utf8.end();) {
    uint32_t cp = 0;
    try {
      cp = utf8::next(it, head.utf8.end());
    } catch (...) {
      return false;
    }
    ++total;
    if (cp == 0xFFFD || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r' && cp != '\f')) ++bad;
  }
  return total > 0 && bad * 50 <= total;
}

bool LooksLikeUtf16Text(std::string_view bytes) { return DecodedHeadIsText(bytes, true); }

// libmagic names some texts by a weak guess: "application/octet-stream" when nothing matched, and
// "application/x-dosexec" for anything that starts like a DOS .COM program (a jump opcode such
// as 0xE9, the lead byte of UTF-8 characters U+9000..U+9FFF: a Chinese text that starts with 项
// or 预, or a GBK text whose first byte is 0xE9). Such a file is text when its bytes say so.
bool WeakTypeButText(const FileFacts& facts) {
  const std::string& mime = facts.mimeType;
  if (mime != "application/octet-stream" && mime != "application/x-dosexec") return false;
  if (LooksLikeUtf16Text(facts.bytes)) return true;
  if (HasNulInHead(facts.bytes)) return false;
  return SampledUtf8Valid(facts.bytes) || DecodedHeadIsText(facts.bytes, false);
}

}  // namespace

bool SampledUtf8Valid(std::string_view bytes) {
  const std::string_view head =
      ToWholeSequences(bytes.substr(0, kHeadSampleBytes), false, bytes.size() > kHeadSampleBytes);
  if (!utf8::is_valid(head.begin(), head.end())) return false;
  if (bytes.size() <= kHeadSampleBytes) return true;
  const size_t rest = bytes.size() - kHeadSampleBytes;
  const size_t step = std::max<size_t>(rest / kWindowCount, 1);
  for (size_t start = kHeadSampleBytes; start < bytes.size();
       start += std::max(step, kWindowBytes)) {
    const std::string_view raw = bytes.substr(start, kWindowBytes);
    const std::string_view window = ToWholeSequences(raw, true, start + raw.size() < bytes.size());
    if (!utf8::is_valid(window.begin(), window.end())) return false;
  }
  return true;
}

bool PlainTextExtractor::Accepts(const FileFacts& facts) const {
  if (facts.bytes.empty()) return false;
  const std::string& mime = facts.mimeType;
  if (StartsWith(mime, "text/")) return true;
  static constexpr std::string_view kTextual[] = {"application/json", "application/xml",
                                                  "application/javascript", "application/x-ndjson",
                                                  "application/csv"};
  if (std::find(std::begin(kTextual), std::end(kTextual), mime) != std::end(kTextual)) return true;
  return WeakTypeButText(facts);
}

std::string PlainTextExtractor::RefineMimeType(const FileFacts& facts) const {
  return WeakTypeButText(facts) ? "text/plain" : facts.mimeType;
}

bool PlainTextExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                                 ExtractSink& sink) const {
  std::string_view bytes = facts.bytes;
  if (!HasUtf16Mark(bytes) && !HasNulInHead(bytes) && SampledUtf8Valid(bytes)) {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!bytes.empty()) sink.AddTextView(bytes);
    return true;
  }
  text::DecodedText decoded = text::Decode(bytes, "");
  if (!decoded.utf8.empty()) sink.AddOwnedText(std::move(decoded.utf8));
  return true;
}

}  // namespace vndlp::engine

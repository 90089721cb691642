// Finding payloads in one pass per kind. Base64 and hex runs are found by one walk over the bytes
// that measures runs of their alphabets; a run is decoded only when it is long enough, and kept
// only when the decoded bytes are text. Escapes (percent, HTML references, quoted-printable, \u)
// are first located, then gathered into clusters (escapes less than kJoin bytes apart); each
// cluster, widened by kJoin bytes of context on both sides, is decoded as one region.
#include "engine/text/Payloads.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Base64.h"
#include "base/Hex.h"

namespace vndlp::text {
namespace {

constexpr size_t kJoin = 64;

using cg::HexDigitValue;
void AppendUtf8(uint32_t c, std::string* out) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out->append(buf, static_cast<size_t>(n));
}

// Valid UTF-8 without control characters other than tab, CR and LF, and not empty.
bool IsText(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || c == 0x7F || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return false;
    if (c >= 0x80 && c < 0xA0) return false;  // C1 controls
  }
  return true;
}

// ---- base64 and hex runs ---------------------------------------------------------------------

enum : uint8_t { kHex = 1, kBase64 = 2, kStandard = 4, kUrl = 8 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    const char ch = static_cast<char>(c);
    if (HexDigitValue(ch) >= 0) bits |= kHex;
    if (cg::Base64DigitValue(ch, cg::Base64Alphabet::kEither) >= 0) bits |= kBase64;
    if (cg::Base64DigitValue(ch, cg::Base64Alphabet::kStandard) >= 62)
      bits |= kStandard;                                                         // '+' '/'
    if (cg::Base64DigitValue(ch, cg::Base64Alphabet::kUrl) >= 62) bits |= kUrl;  // '-' '_'
    classes[static_cast<size_t>(c)] = bits;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// Decodes the hex run [from, to) (no line breaks inside).
bool DecodeHex(std::string_view text, size_t from, size_t to, Payload* payload) {
  if ((to - from) % 2 != 0) return false;
  for (size_t i = from; i < to; i += 2) {
    payload->text.push_back(
        static_cast<char>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1])));
    payload->map.Add(1, i, i + 2, false);
  }
  payload->kind = "hex";
  return IsText(payload->text);
}

// Decodes the base64 run [from, to), which may hold line breaks; '=' padding ends it.
bool DecodeBase64(std::string_view text, size_t from, size_t to, Payload* payload) {
  uint32_t group = 0;
  int count = 0;
  size_t groupStart = from;
  for (size_t i = from; i < to; ++i) {
    // A run of unknown origin: either alphabet.
    const int value = cg::Base64DigitValue(text[i], cg::Base64Alphabet::kEither);
    if (value < 0) continue;  // line breaks and padding
    if (count == 0) groupStart = i;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      payload->text.push_back(static_cast<char>(group >> 16));
      payload->text.push_back(static_cast<char>(group >> 8));
      payload->text.push_back(static_cast<char>(group));
      payload->map.Add(3, groupStart, i + 1, false);
      group = 0;
      count = 0;
    }
  }
  if (count >= 2) {  // a last group of two or three characters gives one or two bytes
    group <<= 6 * (4 - count);
    payload->text.push_back(static_cast<char>(group >> 16));
    if (count == 3) payload->text.push_back(static_cast<char>(group >> 8));
    payload->map.Add(static_cast<uint64_t>(count - 1), groupStart, to, false);
  }
  payload->kind = "base64";
  return IsText(payload->text);
}

// Hands each payload to the caller's visit as soon as it is decoded; remembers a visit that
// asked to stop.
struct PayloadSink {
  const PayloadVisitor& visit;
  bool stopped = false;
  void Put(Payload&& payload) { stopped = !visit(std::move(payload)); }
};

// Decodes the run that starts at `from` (a base64 character after a byte that is none) and
// answers where it ends.
size_t DecodeRunAt(std::string_view text, size_t from, uint64_t* budget, PayloadSink* sink) {
  const size_t n = text.size();
  size_t i = from;
  bool allHex = true;
  bool standard = false;
  bool url = false;
  size_t characters = 0;
  bool lineBreaks = false;
  while (i < n) {
    const uint8_t cls = ClassOf(text[i]);
    if ((cls & kBase64) != 0) {
      allHex = allHex && (cls & kHex) != 0;
      standard = standard || (cls & kStandard) != 0;
      url = url || (cls & kUrl) != 0;
      ++characters;
      ++i;
      continue;
    }
    // A line break inside a long run continues it (base64 wrapped at 64 or 76 columns).
    size_t next = i;
    if (text[next] == '\r') ++next;
    if (next < n && text[next] == '\n' && characters >= kMinEncodedRun && next + 1 < n &&
        (ClassOf(text[next + 1]) & kBase64) != 0) {
      lineBreaks = true;
      i = next + 1;
      continue;
    }
    break;
  }
  const size_t to = i;
  while (i < n && text[i] == '=' && i - to < 2) ++i;  // padding
  const size_t padded = i;
  if (characters < kMinEncodedRun || *budget == 0) return padded;
  if (standard && url) return padded;  // not one alphabet
  Payload payload;
  bool ok = false;
  if (allHex && !lineBreaks && padded == to) ok = DecodeHex(text, from, to, &payload);
  if (!ok) {
    payload = Payload{};
    ok = DecodeBase64(text, from, padded, &payload);
  }
  if (!ok) return padded;
  if (payload.text.size() > *budget) {
    *budget = 0;  // the limit cuts in: nothing more is decoded
    return padded;
  }
  *budget -= payload.text.size();
  sink->Put(std::move(payload));
  return padded;
}

void FindRuns(std::string_view text, const std::vector<uint64_t>& candidates, uint64_t* budget,
              PayloadSink* sink) {
  size_t done = 0;
  for (uint64_t candidate : candidates) {
    if (sink->stopped) return;
    if (candidate < done || candidate >= text.size()) continue;
    size_t from = static_cast<size_t>(candidate);
    while (from > 0 && (ClassOf(text[from - 1]) & kBase64) != 0) --from;
    done = DecodeRunAt(text, from, budget, sink);
  }
}

// ---- escapes -----------------------------------------------------------------------------------

struct Escape {
  size_t from;
  size_t to;
  std::string bytes;  // what it stands for (may be empty: a soft line break)
};

using EscapeFinder = bool (*)(std::string_view text, size_t at, Escape* escape);

// %XX: one byte; control bytes are left as they are.
bool PercentAt(std::string_view text, size_t at, Escape* escape) {
  if (text[at] != '%' || at + 3 > text.size()) return false;
  const int high = HexDigitValue(text[at + 1]);
  const int low = HexDigitValue(text[at + 2]);
  if (high < 0 || low < 0) return false;
  const int value = high * 16 + low;
  if (value < 0x20 && value != '\t' && value != '\n' && value != '\r') return false;
  *escape = {at, at + 3, std::string(1, static_cast<char>(value))};
  return true;
}

// =XX (upper-case hex, as the encoding writes it) and soft line breaks.
bool QuotedPrintableAt(std::string_view text, size_t at, Escape* escape) {
  if (text[at] != '=' || at + 1 >= text.size()) return false;
  if (text[at + 1] == '\n') {
    *escape = {at, at + 2, {}};
    return true;
  }
  if (text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n') {
    *escape = {at, at + 3, {}};
    return true;
  }
  if (at + 3 > text.size()) return false;
  const char a = text[at + 1];
  const char b = text[at + 2];
  auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  if (!upperHex(a) || !upperHex(b)) return false;
  const int value = HexDigitValue(a) * 16 + HexDigitValue(b);
  if (value < 0x20 && value != '\t') return false;
  *escape = {at, at + 3, std::string(1, static_cast<char>(value))};
  return true;
}

// \uXXXX, with a surrogate pair as one character.
bool UnicodeEscapeAt(std::string_view text, size_t at, Escape* escape) {
  auto unit = [&](size_t p, uint32_t* value) {
    if (p + 6 > text.size() || text[p] != '\\' || (text[p + 1] != 'u' && text[p + 1] != 'U'))
      return false;
    uint32_t v = 0;
    for (size_t k = 2; k < 6; ++k) {
      const int h = HexDigitValue(text[p + k]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    *value = v;
    return true;
  };
  uint32_t first = 0;
  if (!unit(at, &first)) return false;
  size_t end = at + 6;
  uint32_t c = first;
  if (first >= 0xD800 && first <= 0xDBFF) {
    uint32_t second = 0;
    if (!unit(end, &second) || second < 0xDC00 || second > 0xDFFF) return false;
    c = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    end += 6;
  } else if (first >= 0xDC00 && first <= 0xDFFF) {
    return false;
  }
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  escape->from = at;
  escape->to = end;
  escape->bytes.clear();
  AppendUtf8(c, &escape->bytes);
  return !escape->bytes.empty();
}

// &#NNN; &#xHH; and the named entities people and tools write most.
bool HtmlReferenceAt(std::string_view text, size_t at, Escape* escape) {
  if (text[at] != '&') return false;
  const size_t semicolon = text.find(';', at + 1);
  if (semicolon == std::string_view::npos || semicolon - at > 10 || semicolon - at < 3)
    return false;
  const std::string_view body = text.substr(at + 1, semicolon - at - 1);
  uint32_t c = 0;
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    for (char d : digits) {
      const int v = hex ? HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
      if (v < 0) return false;
      c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      if (c > 0x10FFFF) return false;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
      return false;
  } else {
    static constexpr std::pair<const char*, uint32_t> kNames[] = {
        {"amp", '&'},     {"lt", '<'},     {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},   {"shy", 0xAD},   {"ndash", 0x2013}, {"mdash", 0x2014}, {"hyphen", 0x2010},
        {"zwsp", 0x200B}, {"zwj", 0x200D}, {"zwnj", 0x200C},  {"copy", 0xA9},    {"reg", 0xAE}};
    bool found = false;
    for (const auto& [name, value] : kNames) {
      if (body == name) {
        c = value;
        found = true;
      }
    }
    if (!found) return false;
  }
  escape->from = at;
  escape->to = semicolon + 1;
  escape->bytes.clear();
  AppendUtf8(c, &escape->bytes);
  return true;
}

size_t CharStart(std::string_view text, size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Decodes one cluster of escapes, with kJoin bytes of the text around it, as one region.
void DecodeCluster(std::string_view text, const std::vector<Escape>& cluster, const char* kind,
                   uint64_t* budget, PayloadSink* sink) {
  const size_t from =
      CharStart(text, cluster.front().from > kJoin ? cluster.front().from - kJoin : 0);
  const size_t to = CharStart(text, std::min(text.size(), cluster.back().to + kJoin));
  Payload payload;
  payload.kind = kind;
  size_t at = from;
  for (const Escape& escape : cluster) {
    payload.text.append(text.substr(at, escape.from - at));
    payload.map.Add(escape.from - at, at, escape.from, true);
    payload.text += escape.bytes;
    payload.map.Add(escape.bytes.size(), escape.from, escape.to, false);
    at = escape.to;
  }
  payload.text.append(text.substr(at, to - at));
  payload.map.Add(to - at, at, to, true);
  const auto* s = reinterpret_cast<const uint8_t*>(payload.text.data());
  const auto n = static_cast<int32_t>(payload.text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return;
  }
  if (payload.text.size() > *budget) {
    *budget = 0;
    return;
  }
  *budget -= payload.text.size();
  sink->Put(std::move(payload));
}

// Escapes less than kJoin bytes apart form one cluster, decoded when the next escape is farther
// away (or the text ends), so that only one cluster's escapes are held at a time.
void FindEscapes(std::string_view text, char lead, EscapeFinder finder, const char* kind,
                 uint64_t* budget, PayloadSink* sink) {
  std::vector<Escape> cluster;
  Escape escape;
  for (size_t at = text.find(lead); at != std::string_view::npos && *budget > 0 && !sink->stopped;
       at = text.find(lead, at + 1)) {
    if (!finder(text, at, &escape)) continue;
    if (!cluster.empty() && escape.from - cluster.back().to > kJoin) {
      DecodeCluster(text, cluster, kind, budget, sink);
      cluster.clear();
      if (*budget == 0 || sink->stopped) return;
    }
    cluster.push_back(escape);
    at = escape.to - 1;
  }
  if (!cluster.empty() && *budget > 0 && !sink->stopped)
    DecodeCluster(text, cluster, kind, budget, sink);
}

}  // namespace

void VisitPayloads(std::string_view text, const TextSurvey& survey, uint64_t* budget,
                   const PayloadVisitor& visit) {
  if (text.empty() || *budget == 0) return;
  PayloadSink sink{visit};
  FindRuns(text, survey.runs, budget, &sink);
  if (survey.percent && !sink.stopped) FindEscapes(text, '%', PercentAt, "percent", budget, &sink);
  if (survey.ampersand && !sink.stopped)
    FindEscapes(text, '&', HtmlReferenceAt, "html", budget, &sink);
  if (survey.equals && !sink.stopped)
    FindEscapes(text, '=', QuotedPrintableAt, "quoted-printable", budget, &sink);
  if (survey.backslash && !sink.stopped)
    FindEscapes(text, '\\', UnicodeEscapeAt, "unicode-escape", budget, &sink);
}

void FindPayloads(std::string_view text, const TextSurvey& survey, uint64_t* budget,
                  std::vector<Payload>* out) {
  VisitPayloads(text, survey, budget, [out](Payload&& payload) {
    out->push_back(std::move(payload));
    return true;
  });
}

}  // namespace vndlp::text

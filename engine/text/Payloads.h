// Payloads: encoded runs inside a text, decoded so that what they carry can be matched too.
//
// Found and decoded:
//  - "base64": runs of 20 or more characters of the standard or the URL alphabet (line breaks
//    inside a run are allowed, '=' padding at its end);
//  - "hex": runs of 20 or more hexadecimal digits, two per byte;
//  - "percent": %XX escapes (URL encoding);
//  - "html": character references (&#65; &#x41;) and the common named entities (&amp; &nbsp; ...);
//  - "quoted-printable": =XX escapes and soft line breaks;
//  - "unicode-escape": \uXXXX escapes (surrogate pairs joined).
// A run counts only when what it decodes to is text: valid UTF-8 without control characters other
// than tab and line breaks. Escapes are decoded in regions: the text around a cluster of escapes,
// with the plain text between them copied, so a keyword written half plain and half escaped is
// found; a hit in such a region counts only when it covers a decoded byte (the rest was matched
// in the text itself).
//
// Each payload's SpanMap leads back to the text it was found in. Decoding stops when `budget`
// decoded bytes have been produced; the text itself is always matched in full. Thread-safe.
#ifndef CG_ENGINE_TEXT_PAYLOADS_H_
#define CG_ENGINE_TEXT_PAYLOADS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/SpanMap.h"
#include "engine/text/TextSurvey.h"

namespace vndlp::text {

struct Payload {
  const char* kind =
      "";            // "base64", "hex", "percent", "html", "quoted-printable", "unicode-escape"
  std::string text;  // the decoded text (UTF-8)
  SpanMap map;       // back to the text it was found in
};

// Shortest base64 or hex run that is decoded, in characters.
inline constexpr size_t kMinEncodedRun = 20;

// Called with each payload as soon as it is decoded; answers false to stop the search.
using PayloadVisitor = std::function<bool(Payload&&)>;

// Hands the payloads of `text` to `visit` one at a time, in the order of the text for each kind
// (runs, then percent, HTML, quoted-printable and \u escapes), looking where `survey`
// (Survey(text)) found runs and escape characters; decodes at most *budget bytes and lowers it by
// what was produced. A payload that does not fit sets *budget to 0: the caller can tell that the
// limit cut in. Only the payload being visited is held, so a caller that matches each and drops it
// needs room for one payload, however many the text holds.
void VisitPayloads(std::string_view text, const TextSurvey& survey, uint64_t* budget,
                   const PayloadVisitor& visit);

// The same, every payload appended to *out.
void FindPayloads(std::string_view text, const TextSurvey& survey, uint64_t* budget,
                  std::vector<Payload>* out);

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_PAYLOADS_H_

// Base64 (RFC 4648): the standard alphabet ("+/") and the URL alphabet ("-_"), and the three
// ways the tree reads it:
//   kStrict      stored data we wrote ourselves: whole groups of four, '=' only as the last one
//                or two characters, nothing else.
//   kLineBreaks  a transfer that may wrap its lines: blanks and line breaks between characters are
//                passed over; the data ends in whole groups (padded), and only blanks may follow
//                the padding.
//   kLenient     a mail body as it comes: any character outside the alphabet is passed over, the
//                first '=' ends the data, and a last group of two or three characters still gives
//                its one or two bytes.
#ifndef CG_BASE_BASE64_H_
#define CG_BASE_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cg {

enum class Base64Alphabet {
  kStandard,  // '+' is 62, '/' is 63
  kUrl,       // '-' is 62, '_' is 63
  kEither,    // both, as a scanner reads runs of unknown origin
};

enum class Base64Mode { kStrict, kLineBreaks, kLenient };

// 0 to 63 for a character of `alphabet`, -1 for any other (padding included). Inline: scanners
// call it for every byte they read.
constexpr int Base64DigitValue(char c, Base64Alphabet alphabet = Base64Alphabet::kStandard) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool standard = alphabet != Base64Alphabet::kUrl;
  const bool url = alphabet != Base64Alphabet::kStandard;
  if ((standard && c == '+') || (url && c == '-')) return 62;
  if ((standard && c == '/') || (url && c == '_')) return 63;
  return -1;
}

// Four characters for every three bytes; a short last group is padded with '=' when `pad`.
std::string Base64Encode(std::string_view bytes,
                         Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);

// Decodes `text` as `mode` reads it into *bytes (replaced) and answers true; false and *bytes
// empty when the text is not base64 in that mode. At most `maxBytes` are stored: the rest is cut,
// *cut (when given) says whether anything was, and a cut text still answers true.
bool Base64Decode(std::string_view text, Base64Mode mode, std::string* bytes,
                  size_t maxBytes = std::string::npos, bool* cut = nullptr,
                  Base64Alphabet alphabet = Base64Alphabet::kStandard);

}  // namespace cg

#endif  // CG_BASE_BASE64_H_

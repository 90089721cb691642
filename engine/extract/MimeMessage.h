// Reading Internet messages (RFC 5322 headers, MIME bodies) for the mail extractor.
//
// Headers are unfolded and their encoded words (RFC 2047, "=?gbk?B?...?=") decoded to UTF-8;
// parameters follow RFC 2045 with RFC 2231 extensions (filename*=utf-8''%E6%8A%A5.doc, and
// numbered continuations). Bodies are decoded from base64 (OpenSSL) or quoted-printable; a
// multipart body is split at its boundary lines. Every function works on bounded views of the
// message and never reads past them; malformed input yields what can be read.
//
// Threads: any (no state).
#ifndef VNDLP_ENGINE_EXTRACT_MIMEMESSAGE_H_
#define VNDLP_ENGINE_EXTRACT_MIMEMESSAGE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine::mime {

struct Header {
  std::string name;   // lower case
  std::string value;  // unfolded, raw (encoded words not decoded)
};

struct Entity {
  std::vector<Header> headers;
  std::string_view body;  // into the message
  // From Content-Type (defaults text/plain; charset us-ascii).
  std::string type = "text/plain";  // lower case "type/subtype"
  std::map<std::string, std::string> typeParams;
  std::string disposition;  // lower case, empty when absent
  std::map<std::string, std::string> dispositionParams;
  std::string transferEncoding;  // lower case

  // The header's value, or empty.
  std::string_view Get(std::string_view name) const;
  // The file name from the disposition's filename or the type's name parameter, decoded, or empty.
  std::string FileName() const;
  bool IsAttachment() const;
};

// Splits `entity` into headers and body and reads the content headers.
Entity ParseEntity(std::string_view entity);

// Decodes encoded words and raw 8-bit bytes of a header value into UTF-8.
std::string DecodeHeaderValue(std::string_view value);

// Parses "value; a=b; c*=utf-8''x" into the lower-cased value and its parameters (names lower
// case, values decoded).
std::string ParseParameters(std::string_view header, std::map<std::string, std::string>* params);

// The body with its transfer encoding undone, at most `cap` bytes (*cut set when more was there).
std::string DecodeBody(const Entity& entity, size_t cap, bool* cut);

std::string DecodeBase64(std::string_view text, size_t cap, bool* cut);
std::string DecodeQuotedPrintable(std::string_view text, size_t cap, bool* cut);

// The parts of a multipart body, between "--boundary" lines, without the preamble and epilogue.
// At most `maxParts`.
std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary,
                                             size_t maxParts);

// True when `head` begins like a message: a header block with at least two of the usual fields.
bool LooksLikeMessage(std::string_view head);

}  // namespace vndlp::engine::mime

#endif  // VNDLP_ENGINE_EXTRACT_MIMEMESSAGE_H_

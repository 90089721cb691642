/*
 * Turns raw message text into headers, decoded parameters and decoded bodies, and cuts multipart
 * bodies at their boundary lines. ParseEntity reads the header block line by line, then passes
 * Content-Type and Content-Disposition to ParseParameters, which decodes each value through
 * DecodeHeaderValue or through percent decoding and a charset. The body stays a raw view until
 * DecodeBody undoes its transfer encoding; converting a body's charset is left to the caller. A
 * view from SplitMultipart has the form ParseEntity takes, so nested parts can be read the same
 * way. Bodies and parts point into the caller's buffer, which must outlive them.
 */
#include "engine/extract/MimeMessage.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "base/Base64.h"
#include "base/Hex.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine::mime {
namespace {

constexpr size_t kMaxHeaders = 1000;
// Bounds how far folded lines may grow one header value. It is tested before a line is appended,
// so a value can end above it by that one line.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // 8-bit bytes would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes in a named charset to UTF-8 (unknown or empty charsets are guessed).
std::string ToUtf8(std::string_view bytes, std::string_view charset) {
  if (IsAscii(bytes)) return std::string(bytes);
  return text::Decode(bytes, Lower(charset)).utf8;
}

// The end of the line that starts at `at` (the position of its '\n', or the end).
size_t LineEnd(std::string_view text, size_t at) {
  const size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, else the '%' is kept as it stands: "100%" comes out unchanged.
    // "%E6" gives 14 * 16 + 6 = 230, the byte 0xE6.
    if (text[i] == '%' && i + 2 < text.size() && cg::HexDigitValue(text[i + 1]) >= 0 &&
        cg::HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(cg::HexDigitValue(text[i + 1]) * 16 + cg::HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One encoded word "=?charset?B?text?=" at `at`; answers its decoded text and moves *end past it.
bool DecodeEncodedWord(std::string_view value, size_t at, std::string* decoded, size_t* end) {
  // The caller must pass `at` within value, since compare throws past its end. The outputs are
  // written only on success, so after a false answer the caller can treat the characters as plain
  // text.
  if (value.compare(at, 2, "=?") != 0) return false;
  const size_t q1 = value.find('?', at + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return false;
  // The search starts after the '?' that follows the encoding letter. In "=?utf-8?Q?=41?=" that
  // '?' and the payload's first '=' would otherwise be taken for the closing "?=".
  const size_t close = value.find("?=", q1 + 3);
  if (close == std::string_view::npos || close - at > 1024) return false;
  std::string_view charset = value.substr(at + 2, q1 - at - 2);
  // A charset may carry a language suffix: "utf-8*en" is read as "utf-8".
  if (const size_t star = charset.find('*'); star != std::string_view::npos)
    charset = charset.substr(0, star);  // language
  const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
  const std::string_view payload = value.substr(q1 + 3, close - q1 - 3);
  bool cut = false;
  std::string bytes;
  if (encoding == 'B') {
    // The whole word spans little more than 1024 bytes and decoding does not lengthen it, so the
    // 4096 cap is not reached and `cut` needs no check.
    bytes = DecodeBase64(payload, 4096, &cut);
  } else if (encoding == 'Q') {
    std::string underscored(payload);
    // Underscores stand for blanks here and must be replaced before decoding. Done afterwards, a
    // real underscore written as "=5F" would become a blank too.
    std::replace(underscored.begin(), underscored.end(), '_', ' ');
    bytes = DecodeQuotedPrintable(underscored, 4096, &cut);
  } else {
    return false;
  }
  *decoded = ToUtf8(bytes, charset);
  *end = close + 2;
  return true;
}

}  // namespace

// Names are stored in lower case and compared exactly, so `name` must be lower case. With a
// repeated header the first one wins. The view points into this entity's headers and is valid only
// as long as they are.
std::string_view Entity::Get(std::string_view name) const {
  for (const Header& header : headers) {
    if (header.name == name) return header.value;
  }
  return {};
}

// An empty filename parameter counts as absent and falls back to the name parameter of the type.
std::string Entity::FileName() const {
  auto it = dispositionParams.find("filename");
  if (it != dispositionParams.end() && !it->second.empty()) return it->second;
  it = typeParams.find("name");
  if (it != typeParams.end()) return it->second;
  return {};
}

// A file name is enough on its own, so an inline part that has one also counts as an attachment.
bool Entity::IsAttachment() const { return disposition == "attachment" || !FileName().empty(); }

std::string DecodeHeaderValue(std::string_view value) {
  std::string out;
  size_t i = 0;
  bool lastWasEncoded = false;
  // Blanks are held back until the next token shows whether they count. Between two encoded words
  // they are dropped, so "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab"; next to plain text they are
  // kept, with tabs turned into spaces.
  std::string pendingBlank;
  while (i < value.size()) {
    std::string decoded;
    size_t end = 0;
    if (value[i] == '=' && DecodeEncodedWord(value, i, &decoded, &end)) {
      // Blank space between two encoded words is not part of the text.
      if (!lastWasEncoded) out += pendingBlank;
      pendingBlank.clear();
      out += decoded;
      i = end;
      lastWasEncoded = true;
      continue;
    }
    if (value[i] == ' ' || value[i] == '\t') {
      pendingBlank.push_back(' ');
      ++i;
      continue;
    }
    out += pendingBlank;
    pendingBlank.clear();
    size_t next = i;
    // A plain run also stops at "=?", so an encoded word glued to the text before it is still
    // tried.
    while (next < value.size() && value[next] != ' ' && value[next] != '\t' &&
           !(value[next] == '=' && next + 1 < value.size() && value[next + 1] == '?')) {
      ++next;
    }
    // An "=?" that did not decode stops the run at once. Taking one character as text guarantees
    // progress; without it the loop would never end.
    if (next == i) next = i + 1;
    out.append(value.substr(i, next - i));
    i = next;
    lastWasEncoded = false;
  }
  out += pendingBlank;
  // Raw 8-bit header bytes: UTF-8 when valid, else guessed.
  return IsAscii(out) ? out : text::Decode(out, "").utf8;
}

std::string ParseParameters(std::string_view header, std::map<std::string, std::string>* params) {
  size_t semicolon = header.find(';');
  std::string value = Lower(Trim(header.substr(0, semicolon)));
  // Keyed by name, then by number, so pieces are joined in numeric order even when the header
  // lists them out of order.
  std::map<std::string, std::map<int, std::pair<bool, std::string>>>
      pieces;  // RFC 2231 continuations
  while (semicolon != std::string_view::npos && params->size() < 64) {
    size_t at = semicolon + 1;
    const size_t equals = header.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string name = Lower(Trim(header.substr(at, equals - at)));
    size_t p = equals + 1;
    while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
    std::string raw;
    if (p < header.size() && header[p] == '"') {
      ++p;
      while (p < header.size() && header[p] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (header[p] == '\\' && p + 1 < header.size()) ++p;
        raw.push_back(header[p]);
        ++p;
      }
      // The search resumes at the closing quote, so the semicolon in filename="a;b.txt" does not
      // split the value.
      semicolon = header.find(';', p);
    } else {
      semicolon = header.find(';', p);
      raw = std::string(Trim(header.substr(
          p, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - p)));
    }
    // name*=charset'lang'value, name*0=..., name*1*=...
    bool extended = false;
    int index = -1;
    // A trailing star marks a percent-encoded value and has to come off before the number is
    // looked for: "filename*1*" becomes "filename*1", then name "filename" with index 1.
    if (!name.empty() && name.back() == '*') {
      extended = true;
      name.pop_back();
    }
    if (const size_t star = name.find('*'); star != std::string::npos) {
      index = std::atoi(name.c_str() + star + 1);
      name.erase(star);
    }
    if (index >= 0 && index < 100) {
      pieces[name][index] = {extended, raw};
    } else if (extended) {
      // An unnumbered extended value is filed as piece 0, so the joining loop below handles both
      // forms.
      pieces[name][0] = {true, raw};
    } else {
      (*params)[name] = DecodeHeaderValue(raw);
    }
  }
  // Runs after the plain parameters are stored, so with both filename=a.doc and
  // filename*=utf-8''b.doc the result is b.doc. Bytes are joined before the charset is applied,
  // which keeps a multi-byte character whole when it is split between two pieces.
  for (auto& [name, parts] : pieces) {
    std::string charset;
    std::string bytes;
    bool first = true;
    for (auto& [index, part] : parts) {
      std::string text = part.second;
      if (part.first && first) {
        // Only the first piece carries the charset'lang' prefix. From "gbk''%B1%A8" the charset is
        // "gbk" and "%B1%A8" is left to decode. Without two quotes the text is taken whole and no
        // charset is set.
        const size_t q1 = text.find('\'');
        const size_t q2 = q1 == std::string::npos ? std::string::npos : text.find('\'', q1 + 1);
        if (q2 != std::string::npos) {
          charset = text.substr(0, q1);
          text = text.substr(q2 + 1);
        }
      }
      bytes += part.first ? PercentDecode(text) : text;
      first = false;
    }
    (*params)[name] = charset.empty() ? DecodeHeaderValue(bytes) : ToUtf8(bytes, charset);
  }
  return value;
}

Entity ParseEntity(std::string_view entity) {
  Entity out;
  size_t at = 0;
  Header* last = nullptr;
  while (at < entity.size()) {
    const size_t end = LineEnd(entity, at);
    std::string_view line = entity.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t next = end < entity.size() ? end + 1 : end;
    if (line.empty()) {
      at = next;
      break;
    }
    // A folded line continues the previous header, joined by one space whatever its indentation
    // was.
    if ((line[0] == ' ' || line[0] == '\t') && last != nullptr) {
      if (last->value.size() < kMaxHeaderBytes) {
        last->value += ' ';
        last->value += Trim(line);
      }
    } else {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 ||
          line.substr(0, colon).find(' ') != std::string_view::npos) {
        // Not a header: the entity has no header block (or it ended without a blank line).
        if (out.headers.empty()) at = 0;
        // With headers already read, `at` still points at this line, so it becomes the start of
        // the body and is not lost.
        break;
      }
      if (out.headers.size() < kMaxHeaders) {
        out.headers.push_back(
            {Lower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
        // Taken anew after every push_back, because growth of the vector can move the headers and
        // leave an older pointer dangling.
        last = &out.headers.back();
      } else {
        last = nullptr;
      }
    }
    at = next;
  }
  out.body = entity.substr(std::min(at, entity.size()));
  if (const std::string_view type = out.Get("content-type"); !type.empty()) {
    out.type = ParseParameters(type, &out.typeParams);
    // A value without a slash, such as "text", is not a usable type and is read as plain text; its
    // parameters are kept.
    if (out.type.find('/') == std::string::npos) out.type = "text/plain";
  }
  if (const std::string_view disposition = out.Get("content-disposition"); !disposition.empty()) {
    out.disposition = ParseParameters(disposition, &out.dispositionParams);
  }
  out.transferEncoding = Lower(Trim(out.Get("content-transfer-encoding")));
  return out;
}

// The decoder's return value is dropped: callers get whatever landed in the output, and *cut is
// the only signal passed back.
std::string DecodeBase64(std::string_view text, size_t cap, bool* cut) {
  // A body as it comes: other characters are passed over and a short last group still counts.
  std::string out;
  (void)cg::Base64Decode(text, cg::Base64Mode::kLenient, &out, cap, cut);
  return out;
}

std::string DecodeQuotedPrintable(std::string_view text, size_t cap, bool* cut) {
  *cut = false;
  std::string out;
  out.reserve(std::min(text.size(), cap));
  for (size_t i = 0; i < text.size(); ++i) {
    // Tested only while input remains, so text that fills the cap exactly is not reported as cut.
    if (out.size() >= cap) {
      *cut = true;
      break;
    }
    const char c = text[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    if (i + 2 < text.size() && cg::HexDigitValue(text[i + 1]) >= 0 &&
        cg::HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(cg::HexDigitValue(text[i + 1]) * 16 + cg::HexDigitValue(text[i + 2])));
      i += 2;
      continue;
    }
    // A soft line break: "=" at the end of a line (trailing blanks allowed).
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') {
      // Stops on the '\n' and lets the loop step past it, so "ab=\r\ncd" becomes "abcd".
      i = j;
      continue;
    }
    // A last "=" followed by nothing but blanks is dropped; any other stray "=" is kept, so "1=x"
    // stays as it is.
    if (j >= text.size()) break;
    out.push_back(c);
  }
  return out;
}

// Any encoding other than these two, including none or an unknown one, is copied byte for byte up
// to the cap.
std::string DecodeBody(const Entity& entity, size_t cap, bool* cut) {
  if (entity.transferEncoding == "base64") return DecodeBase64(entity.body, cap, cut);
  if (entity.transferEncoding == "quoted-printable")
    return DecodeQuotedPrintable(entity.body, cap, cut);
  *cut = entity.body.size() > cap;
  return std::string(entity.body.substr(0, cap));
}

std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary,
                                             size_t maxParts) {
  std::vector<std::string_view> parts;
  if (boundary.empty() || boundary.size() > 200) return parts;
  const std::string marker = "--" + std::string(boundary);
  // npos means no boundary line has been met yet, so text seen until then is preamble and is not
  // stored.
  size_t partStart = std::string_view::npos;
  size_t at = 0;
  while (at <= body.size()) {
    const size_t end = LineEnd(body, at);
    std::string_view line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, marker.size()) == marker) {
      const std::string_view rest = Trim(line.substr(marker.size()));
      const bool closing = rest.substr(0, 2) == "--";
      // Text after the marker rules the line out: with boundary "abc", the line "--abcdef" leaves
      // "def" and stays part of the content. This keeps a longer inner boundary from ending the
      // outer part.
      if (rest.empty() || closing) {
        if (partStart != std::string_view::npos) {
          // The line break before the boundary line belongs to the boundary.
          size_t partEnd = at;
          // The newline goes first, then the carriage return before it. The comparisons with
          // partStart protect an empty part, where two boundary lines follow each other directly.
          if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
          if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
          parts.push_back(body.substr(partStart, partEnd - partStart));
          if (parts.size() >= maxParts) return parts;
        }
        if (closing) return parts;
        partStart = end < body.size() ? end + 1 : body.size();
      }
    }
    if (end >= body.size()) break;
    at = end + 1;
  }
  // No closing line: the last part runs to the end.
  if (partStart != std::string_view::npos && partStart < body.size())
    parts.push_back(body.substr(partStart));
  return parts;
}

bool LooksLikeMessage(std::string_view head) {
  // Only the first 16 KiB are examined; a header block that fills them without reaching a blank
  // line can still qualify.
  head = head.substr(0, 16 * 1024);
  static constexpr std::string_view kFields[] = {
      "from:",         "to:",       "subject:",    "date:",        "mime-version:",
      "content-type:", "received:", "message-id:", "return-path:", "cc:"};
  int seen = 0;
  size_t at = 0;
  bool blankLine = false;
  while (at < head.size()) {
    const size_t end = LineEnd(head, at);
    std::string_view line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      blankLine = true;
      break;
    }
    if (line[0] != ' ' && line[0] != '\t') {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 ||
          line.substr(0, colon).find(' ') != std::string_view::npos) {
        return false;  // a line that is neither a header nor a continuation
      }
      const std::string name = Lower(line.substr(0, colon + 1));
      // The name keeps its colon to match the table entries. Repeated fields count each time, so
      // two "Received:" lines already reach the required two.
      if (std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields)) ++seen;
    }
    at = end + 1;
  }
  return seen >= 2 && (blankLine || at >= head.size());
}

}  // namespace vndlp::engine::mime

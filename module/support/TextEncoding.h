// Conversions between the module's four text encodings (the process's ANSI code page, code page
// 936, UTF-8, UTF-16) and the MD5 digests of the incident log.
//
// Every conversion converts the whole input with its exact length (embedded NULs pass through) and
// answers the empty text for an empty input or when the code page is unknown. Characters a target
// code page lacks are replaced as the Windows conversion functions do by default.
#ifndef CG_SUPPORT_TEXTENCODING_H_
#define CG_SUPPORT_TEXTENCODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cg {

std::u16string MultiByteToUtf16(std::string_view text, uint32_t codePage);
std::string Utf16ToMultiByte(std::u16string_view text, uint32_t codePage);

// Well-formed UTF-8 is decoded without a converter (log lines take this road on every call); bad
// bytes are replaced as MultiByteToUtf16 does.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Cp936ToUtf16(std::string_view text);
std::string Utf16ToCp936(std::u16string_view text);
std::string Cp936ToUtf8(std::string_view text);
std::string Utf8ToCp936(std::string_view text);
// The process's ANSI code page (code page 0) to UTF-8.
std::string AnsiToUtf8(std::string_view text);

// A narrow text as UTF-16 for the life of the converter: an inline buffer of 128 characters, the
// heap beyond. A null input gives the empty text.
class ScopedNarrowToWide {
 public:
  ScopedNarrowToWide(const char* text, uint32_t codePage);
  const char16_t* c_str() const { return text_.c_str(); }
  std::u16string_view view() const { return text_; }

 private:
  std::u16string text_;
};

// A UTF-16 text as narrow text for the life of the converter (code page 3, the calling thread's
// ANSI code page, when not given). A null input gives the empty text. Where the system conversion
// fails for any reason other than a short buffer, failed() is true and the text is empty: the
// caller decides what the failure means for it.
class ScopedWideToNarrow {
 public:
  explicit ScopedWideToNarrow(const char16_t* text, uint32_t codePage = 3);
  const char* c_str() const { return text_.c_str(); }
  std::string_view view() const { return text_; }
  bool failed() const { return failed_; }

 private:
  std::string text_;
  bool failed_ = false;
};

// SHA-256 (FIPS 180-4) as 64 lower-case hexadecimal digits.
std::string Sha256OfBuffer(const void* bytes, size_t count);

// What the log shows of a protected text (a message, a policy): "N bytes, sha256 PREFIX", the
// first 12 digits of its SHA-256; the text itself stays out of the log.
std::string LogDigestOf(std::string_view text);

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string Md5OfBuffer(const void* bytes, size_t count);
// The digest of all bytes of the file at `path` (UTF-8); a file that cannot be opened gives the
// digest of zero bytes. Answers the digest in *digest.
void Md5OfFile(const std::string& path, std::string* digest);

}  // namespace cg

#endif  // CG_SUPPORT_TEXTENCODING_H_

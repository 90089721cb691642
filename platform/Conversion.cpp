// Windows code-page conversions on ICU converters.
//
// MultiByteToWideChar and WideCharToMultiByte with flags 0 never fail on bad input: they
// substitute. ICU's substitute callbacks do the same; the only difference to settle is the
// replacement towards narrow code pages, where Windows writes the code page's default character
// '?' and ICU would write its own substitution bytes (0x1A for some pages). UTF-8 keeps U+FFFD.
#include "platform/Conversion.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <string>

#include "platform/Locale.h"

namespace cg::platform {
namespace {

std::string ConverterName(uint32_t codePage) {
  switch (codePage) {
    case CP_UTF8: return "UTF-8";
    case CP_GBK: return "windows-936";
    case 54936: return "gb18030";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    default: return "windows-" + std::to_string(codePage);
  }
}

// A converter for one call; closed when the holder goes.
class Converter {
 public:
  // Tries the "windows-N" name, then "ibm-N": 437 is asked for as "windows-437" and, if ICU has no
  // such converter, as "ibm-437". When both fail, get() answers null, which the conversions report
  // as an unknown code page.
  explicit Converter(uint32_t codePage) {
    UErrorCode status = U_ZERO_ERROR;
    conv_ = ucnv_open(ConverterName(codePage).c_str(), &status);
    if (U_FAILURE(status)) {
      if (conv_ != nullptr) ucnv_close(conv_);
      conv_ = nullptr;
      status = U_ZERO_ERROR;
      conv_ = ucnv_open(("ibm-" + std::to_string(codePage)).c_str(), &status);
      if (U_FAILURE(status)) {
        if (conv_ != nullptr) ucnv_close(conv_);
        conv_ = nullptr;
      }
    }
    // The Unicode encodings are left out because they can carry U+FFFD themselves.
    if (conv_ != nullptr && codePage != CP_UTF8 && codePage != 1200 && codePage != 1201) {
      status = U_ZERO_ERROR;
      ucnv_setSubstChars(conv_, "?", 1, &status);
    }
  }
  ~Converter() {
    if (conv_ != nullptr) ucnv_close(conv_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  UConverter* get() const { return conv_; }

 private:
  UConverter* conv_ = nullptr;
};

}  // namespace

// Runs ICU twice, once to measure and once to fill a string of exactly that size. Empty input
// succeeds only after the code page has proved to be known.
bool MultiByteToWide(uint32_t codePage, std::string_view in, std::u16string* out) {
  out->clear();
  Converter conv(ResolveCodePage(codePage));
  if (conv.get() == nullptr) return false;
  if (in.empty()) return true;
  if (in.size() > 0x3FFFFFFF) return false;
  UErrorCode status = U_ZERO_ERROR;
  // With no buffer, ICU reports an overflow and returns the length needed, so that status is the
  // expected one here. The UTF-8 bytes E4 BD A0 need 1 unit.
  int32_t needed = ucnv_toUChars(conv.get(), nullptr, 0, in.data(), int32_t(in.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->resize(size_t(needed));
  // ICU functions return at once when the status passed in already holds a failure, so the
  // overflow must be cleared before the second pass.
  status = U_ZERO_ERROR;
  ucnv_reset(conv.get());
  ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out->data()), needed, in.data(),
                int32_t(in.size()), &status);
  // The buffer has no room for a terminator, which ICU reports as a warning; the string carries
  // its own length.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return false;
  }
  return true;
}

bool WideToMultiByte(uint32_t codePage, std::u16string_view in, std::string* out) {
  out->clear();
  Converter conv(ResolveCodePage(codePage));
  if (conv.get() == nullptr) return false;
  if (in.empty()) return true;
  // The limit is lower than for the other direction because one unit can grow to several bytes:
  // even at four bytes each, 0x1FFFFFFF units make 2147483644 bytes, which still fits int32_t.
  if (in.size() > 0x1FFFFFFF) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UChar* src = reinterpret_cast<const UChar*>(in.data());
  int32_t needed = ucnv_fromUChars(conv.get(), nullptr, 0, src, int32_t(in.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->resize(size_t(needed));
  status = U_ZERO_ERROR;
  ucnv_reset(conv.get());
  ucnv_fromUChars(conv.get(), out->data(), needed, src, int32_t(in.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return false;
  }
  return true;
}

// Converts by way of UTF-16. If either step fails, the caller gets the original bytes back rather
// than an empty path; under a UTF-8 code page they are returned without any check.
std::string NarrowPathToUtf8(std::string_view path) {
  uint32_t cp = GetACP();
  if (cp == CP_UTF8) return std::string(path);
  std::u16string wide;
  std::string utf8;
  if (!MultiByteToWide(cp, path, &wide) || !WideToMultiByte(CP_UTF8, wide, &utf8)) {
    return std::string(path);
  }
  return utf8;
}

// Characters the code page lacks become '?', so the result may not convert back to the same path.
std::string Utf8PathToNarrow(std::string_view path) {
  uint32_t cp = GetACP();
  if (cp == CP_UTF8) return std::string(path);
  std::u16string wide;
  std::string narrow;
  if (!MultiByteToWide(CP_UTF8, path, &wide) || !WideToMultiByte(cp, wide, &narrow)) {
    return std::string(path);
  }
  return narrow;
}

}  // namespace cg::platform

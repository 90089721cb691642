/*
 * Converts values and text between the codec library's form and ours. Text goes through UTF-8 in
 * both directions; toward the library bad input is refused, while from the library it is replaced.
 */
#include "engine/archive/ComSupport.h"

#include <utf8.h>

#include <iterator>

namespace vndlp::sevenzip {

void PropVariant::Clear() {
  if (m_value.vt != vn7z::kVT_EMPTY && m_runtime.variantClear != nullptr)
    m_runtime.variantClear(&m_value);
  // Resetting the type to empty keeps a second Clear, such as the destructor's after Out(), from
  // freeing the same string twice.
  m_value = {};
}

std::wstring PropVariant::StringValue() const {
  if (!IsString()) return std::wstring();
  // The stored byte length is used, not a terminator, so embedded zeros survive; 8 bytes give 2
  // characters.
  const uint32_t bytes = m_runtime.sysStringByteLen(m_value.bstrVal);
  return std::wstring(m_value.bstrVal, bytes / sizeof(wchar_t));
}

std::string PropVariant::BinaryValue() const {
  if (!IsString()) return std::string();
  const uint32_t bytes = m_runtime.sysStringByteLen(m_value.bstrVal);
  return std::string(reinterpret_cast<const char*>(m_value.bstrVal), bytes);
}

bool PropVariant::UInt64Value(uint64_t* value) const {
  if (IsUInt32()) {
    *value = m_value.ulVal;
    return true;
  }
  if (IsUInt64()) {
    *value = m_value.uhVal;
    return true;
  }
  return false;
}

// utfcpp converts between UTF-16, UTF-8 and UTF-32; the library's wchar_t text is UTF-32.
bool Utf16ToWide(const std::u16string& text, std::wstring* wide) {
  static_assert(sizeof(wchar_t) == 4, "the codec library's text is 32-bit wchar_t");
  wide->clear();
  try {
    std::string utf8Text;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(utf8Text));
    // A surrogate pair ends as one character: D83D DE00 becomes four UTF-8 bytes, then 0x1F600.
    utf8::utf8to32(utf8Text.begin(), utf8Text.end(), std::back_inserter(*wide));
    WipeString(&utf8Text);
  } catch (const utf8::exception&) {
    wide->clear();
    return false;
  }
  return true;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string utf8Text;
  for (wchar_t c : wide) {
    const auto cp = static_cast<uint32_t>(c);
    // utf8::append throws on surrogates and on values above 0x10FFFF, so they are replaced first.
    // This also means WideToUtf16 always converts valid UTF-8.
    const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    utf8::append(scalar ? cp : 0xFFFDu, std::back_inserter(utf8Text));
  }
  return utf8Text;
}

std::u16string WideToUtf16(const std::wstring& wide) {
  const std::string utf8Text = WideToUtf8(wide);
  std::u16string out;
  utf8::utf8to16(utf8Text.begin(), utf8Text.end(), std::back_inserter(out));
  return out;
}

}  // namespace vndlp::sevenzip

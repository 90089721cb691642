// Text as UTF-16LE bytes, the form in which the hooks send message and print text.
#ifndef CG_TESTS_TESTUTIL_UTF16LE_H_
#define CG_TESTS_TESTUTIL_UTF16LE_H_

#include <string>
#include <string_view>

namespace cg::testing {

inline std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

// ASCII text.
inline std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace cg::testing

#endif  // CG_TESTS_TESTUTIL_UTF16LE_H_

// Text conversions at the framework boundary: UTF-16 interface texts, UTF-8 files.
#ifndef KORBASE_TEXT_H_
#define KORBASE_TEXT_H_

#include <string>
#include <string_view>

namespace korbase {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; undecodable bytes become U+FFFD.
std::u16string ToUtf16(std::string_view text);
// The same UTF-8 text with every undecodable sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// A terminated UTF-16 text as a view; null gives an empty view.
std::u16string_view View(const char16_t* text);

}  // namespace korbase

#endif  // KORBASE_TEXT_H_

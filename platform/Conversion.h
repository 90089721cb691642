// MultiByteToWideChar and WideCharToMultiByte on ICU, with the Windows default behaviour
// (flags 0, no default character): undecodable input becomes U+FFFD, characters the target code
// page lacks become '?' (or the code page's own substitute). Embedded NULs pass through.
//
// Code pages: 0 and 3 (resolved through Locale.h), 936 ("windows-936": 0x80 is the euro sign),
// 65001 (UTF-8), and any other Windows code page ICU knows as "windows-N" or "ibm-N".
#ifndef CG_PLATFORM_CONVERSION_H_
#define CG_PLATFORM_CONVERSION_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace cg::platform {

// Answers false (and leaves *out empty) when the code page is unknown.
bool MultiByteToWide(uint32_t codePage, std::string_view in, std::u16string* out);
bool WideToMultiByte(uint32_t codePage, std::u16string_view in, std::string* out);

// A narrow path in the process's code page as the UTF-8 path the file system takes.
std::string NarrowPathToUtf8(std::string_view path);
// A UTF-8 path as the process's code page.
std::string Utf8PathToNarrow(std::string_view path);

}  // namespace cg::platform

#endif  // CG_PLATFORM_CONVERSION_H_

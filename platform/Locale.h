// Language and code pages.
//
// The system default language id comes from the configured "language_id", else from the locale
// (LC_ALL, LC_CTYPE, LANG: en_US 1033, zh_CN 2052, ...). The process's narrow ("ANSI") code page
// starts as the locale's (65001 for UTF-8 locales, 936 for GBK/GB18030 ones, 1252 otherwise) and
// is switched to 936 by the code-page hook library. The thread code page follows the process's.
#ifndef CG_PLATFORM_LOCALE_H_
#define CG_PLATFORM_LOCALE_H_

#include <cstdint>
#include <string_view>

namespace cg::platform {

inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t CP_THREAD_ACP = 3;
inline constexpr uint32_t CP_GBK = 936;
inline constexpr uint32_t CP_UTF8 = 65001;

// Maps a locale name ("zh_CN.UTF-8") to its language id; 1033 for unknown names and "C"/"POSIX".
uint16_t LanguageIdFromLocaleName(std::string_view name);

uint16_t GetSystemDefaultLangID();

// The process's narrow code page. Thread-safe.
uint32_t GetACP();
void SetProcessCodePage(uint32_t codePage);
// The narrow code page that code page number 0 or 3 stands for; any other number as it is.
uint32_t ResolveCodePage(uint32_t codePage);

}  // namespace cg::platform

#endif  // CG_PLATFORM_LOCALE_H_

// Debugger output: where Windows code writes with OutputDebugString. Lines go to stderr, or are
// appended to the configured "debug_output_file". Thread-safe; a line is written whole.
#ifndef CG_PLATFORM_DEBUGOUTPUT_H_
#define CG_PLATFORM_DEBUGOUTPUT_H_

#include <string_view>

namespace cg::platform {

void OutputDebugText(std::string_view utf8);
void OutputDebugText(std::u16string_view utf16);

}  // namespace cg::platform

#endif  // CG_PLATFORM_DEBUGOUTPUT_H_

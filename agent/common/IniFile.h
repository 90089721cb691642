// The agent configuration file (DIR/conf/agent.conf) in INI form:
//
//   # a comment (also ';'), on a line of its own
//   [base]
//   popup_enabled = 1
//   [master]
//   server_ip = 10.0.0.5
//
// Section names and keys are case-sensitive; spaces around names, keys and values are dropped;
// a value is the rest of the line after the first '=' (so it may hold '=' and '#'). A key seen
// twice in a section keeps its last value. Lines before the first section, lines without '=', lines
// with an empty key and lines longer than kMaxIniLine bytes are skipped. A UTF-8 byte-order mark
// and CR-LF line ends are accepted. The text is UTF-8.
#ifndef KORBASE_INIFILE_H_
#define KORBASE_INIFILE_H_

#include <map>
#include <string>
#include <string_view>

namespace korbase {

inline constexpr size_t kMaxIniLine = 64 * 1024;

using IniSection = std::map<std::string, std::string, std::less<>>;
using IniSections = std::map<std::string, IniSection, std::less<>>;

IniSections ParseIni(std::string_view text);

}  // namespace korbase

#endif  // KORBASE_INIFILE_H_

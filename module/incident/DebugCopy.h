// The debug copy of the last incident log: COMMON_APPDATA/temp/Log.json, written only when the
// folder COMMON_APPDATA/temp exists (an administrator makes it to look at the records).
//
// The folder is opened without following a link; the text goes to a new file of its own in it
// (mode 0600) and is then renamed over "Log.json", so concurrent records each replace the
// copy whole (the last one wins) and a link or a special file named "Log.json" is never written
// through: a name that is not a regular file is left alone. Failures are silent.
#ifndef CG_INCIDENT_DEBUGCOPY_H_
#define CG_INCIDENT_DEBUGCOPY_H_

#include <string>
#include <string_view>

namespace cg {

// COMMON_APPDATA/temp (the folder the copy goes to).
std::string DebugCopyFolder();

// Answers true when the copy was written.
bool WriteDebugCopy(std::string_view text);

}  // namespace cg

#endif  // CG_INCIDENT_DEBUGCOPY_H_

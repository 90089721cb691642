// Files that must be either the old or the new version after a crash at any moment: written to a
// temporary file beside the target, flushed, then renamed over it, and the folder flushed.
#ifndef CG_PLATFORM_ATOMICFILE_H_
#define CG_PLATFORM_ATOMICFILE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace cg::platform {

// Replaces the file at `path` with `data`, mode `mode`, owned by the calling account. The folder
// must exist. On failure answers an I/O error whose message names the step that failed and the
// system's reason ("cannot flush PATH: No space left on device"); the old file is then untouched
// and no temporary file is left. Thread-safe (each call has its own temporary).
cg::Status WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode);

// The content of the regular file at `path` (never read through a symbolic link), of at most
// `maxBytes` bytes. Errors: not found for a missing file, invalid argument for one that is not a
// regular file, limit exceeded for a larger one, an I/O error for anything else; the message
// names the file and the system's reason ("cannot open PATH: Permission denied").
cg::Result<std::string> ReadWholeFile(const std::string& path, size_t maxBytes);

}  // namespace cg::platform

#endif  // CG_PLATFORM_ATOMICFILE_H_

// Files that must be either the old or the new version after a crash at any moment: written to a
// temporary file beside the target, flushed, then renamed over it, and the folder flushed.
#ifndef CG_PLATFORM_ATOMICFILE_H_
#define CG_PLATFORM_ATOMICFILE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace cg::platform {

// Replaces the file at `path` with `data`, mode `mode`, owned by the calling account. The folder
// must exist. Answers false with *error (when given) naming the step that failed; the old file is
// then untouched and no temporary file is left. Thread-safe (each call has its own temporary).
bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                         std::string* error = nullptr);

// Reads the regular file at `path` (never through a symbolic link) of at most `maxBytes` bytes
// into *data. Answers false with *error for a missing, unreadable, non-regular or larger file.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* data,
                   std::string* error = nullptr);

}  // namespace cg::platform

#endif  // CG_PLATFORM_ATOMICFILE_H_

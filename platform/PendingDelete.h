// Deletion at the next restart: a path that cannot be removed now is listed in the common
// application-data folder ("pending-delete.list", one path a line); the host removes the listed
// files and empty folders when it starts.
#ifndef CG_PLATFORM_PENDINGDELETE_H_
#define CG_PLATFORM_PENDINGDELETE_H_

#include <string>

namespace cg::platform {

// Appends `path` to the list. Answers false when the list cannot be written. Thread-safe.
bool DeleteAtRestart(const std::string& path);

// Removes every listed path that still exists (files by unlink, folders by rmdir: never
// recursively, never through a link) and rewrites the list with the paths that could not be
// removed. Answers the number of paths removed.
int ProcessPendingDeletions();

}  // namespace cg::platform

#endif  // CG_PLATFORM_PENDINGDELETE_H_

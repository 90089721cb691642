// The files of the engine's detection data below its configuration folder:
//   <conf>/fingerprints/<name>.json   a registered sample's fingerprint (file-fingerprint rules)
//   <conf>/edm/<name>.json            a registered record set's salted hashes (exact data match)
//   <conf>/edm/salt                   this installation's random salt, mode 0600
// Names are 1 to 128 of A-Z a-z 0-9 _ . - (never a path, never starting with a dot). Files are
// written atomically (a temporary file in the same folder, flushed, then renamed over the old
// one) with mode 0600 in folders of mode 0700, so a reader never sees half a file. Binary tables
// travel as base64 inside the JSON.
//
// Threads: any; concurrent writers of one name leave one of their files.
#ifndef VNDLP_ENGINE_DETECT_STOREFILES_H_
#define VNDLP_ENGINE_DETECT_STOREFILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace vndlp::engine::detect {

bool IsValidStoreName(std::string_view name);

// "<conf>/<kind>" with one separator.
std::string StoreFolder(const std::string& configFolder, std::string_view kind);

// An I/O error (not found for ENOENT) of "WHAT: strerror(errno)", errno read at the call.
cg::Status ErrnoStatus(const std::string& what);

// Writes `bytes` to `path` atomically (mode 0600), creating the folder (mode 0700) when needed.
cg::Status WriteFileAtomically(const std::string& path, std::string_view bytes);

// Reads a whole file of at most `maxBytes`, refusing links: not found, an I/O error, or an
// invalid argument for a file that is not regular or too large.
cg::Status ReadStoreFile(const std::string& path, size_t maxBytes, std::string* bytes);

// The names of the "<name>.json" files in `folder`, sorted.
std::vector<std::string> ListStoreNames(const std::string& folder);

std::string ToBase64(std::string_view bytes);
bool FromBase64(std::string_view text, std::string* bytes);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_STOREFILES_H_

// Content types of files, recognized from their bytes (never from their names) with libmagic and
// the system's magic database. A file-type rule names types by short name ("pdf", "docx", "text")
// or by MIME type ("application/pdf", "image/*"); both resolve to MIME patterns here.
//
// Threads: any. libmagic handles are not thread-safe; recognitions borrow one from a pool.
#ifndef VNDLP_ENGINE_EXTRACT_FILETYPE_H_
#define VNDLP_ENGINE_EXTRACT_FILETYPE_H_

#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine {

// Bytes of a file's head that recognition looks at.
inline constexpr size_t kRecognizeHeadBytes = 64 * 1024;

// The MIME type of content that starts with `head` ("application/octet-stream" when libmagic does
// not know it or is not available).
std::string RecognizeMimeType(std::string_view head);

// Resolves a policy's file-type entry into MIME patterns ("type/subtype", or "type/" for a whole
// top-level type). Answers false for an unknown short name or a malformed MIME type.
bool ResolveFileType(std::string_view entry, std::vector<std::string>* patterns);

bool MimeMatches(std::string_view mime, std::string_view pattern);

// The short names, for documentation and error messages.
std::vector<std::string> FileTypeShortNames();

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_FILETYPE_H_

// Archives inside scanned content (zip, 7z, rar, tar, gzip, bzip2, xz, cab, ...), opened through
// the 7-Zip codec library. Each member that is a file becomes a file one level below the archive;
// the engine recognizes and extracts it in turn (a document, a text, another archive).
//
// Limits, all from the one limits object, each noted when it cuts in (the archive is still decided
// on what was read):
//   - members: at most max_archive_members members are extracted;
//   - bytes: a member is extracted to at most max_file_bytes and to what is left of the scan's
//     total; a member that would grow past that stops where it is and is skipped;
//   - ratio: a member may unpack to at most max_ratio times its packed size (with a floor of
//     1 MiB), however its headers describe it: the extraction itself is capped, so a bomb never
//     reaches memory;
//   - depth: nested archives count as levels of content (max_depth).
// An encrypted member opens with the root file's password (set by the module after the user gave
// it); without one, or with a wrong one, the member is noted and skipped. An archive whose member
// list is itself encrypted cannot be listed without the password and is scanned as it is.
#ifndef VNDLP_ENGINE_EXTRACT_ARCHIVEEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_ARCHIVEEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class ArchiveExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "archive"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

// The 7-Zip format name for an archive content type ("zip" for "application/zip"), or empty.
std::string ArchiveFormatForMime(std::string_view mime);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_ARCHIVEEXTRACTOR_H_

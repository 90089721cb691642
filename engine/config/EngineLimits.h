// The one limits object for extraction and scanning. Every place that reads, decodes or extracts
// content asks it; a limit that cuts in is noted in the output (CVnOutput::GetScanNotes) and
// logged, the content is still decided on what was read, and the scan is marked incomplete
// (CVnOutput::IsScanIncomplete) so that the caller can decide what a partial reading is worth.
//
// The limits come from "vndlp.conf" in the engine's configuration folder when it is there:
//   {"limits": {"max_file_bytes": 268435456, "max_total_bytes": 1073741824,
//               "max_depth": 8, "max_nodes": 10000, "max_result_nodes": 4000000,
//               "max_archive_members": 1000, "max_ratio": 100,
//               "max_text_bytes": 67108864, "max_extract_seconds": 30,
//               "max_scan_seconds": 30, "known_members": 4096,
//               "known_text_bytes": 67108864, "known_match_bytes": 16777216}}
// Members that are missing keep their defaults; a file that cannot be read or parsed, or a value
// out of range, is logged and the defaults stay.
#ifndef VNDLP_ENGINE_CONFIG_ENGINELIMITS_H_
#define VNDLP_ENGINE_CONFIG_ENGINELIMITS_H_

#include <cstdint>
#include <string>

#include "base/Status.h"

namespace vndlp::engine {

struct EngineLimits {
  uint64_t maxFileBytes = 256ull << 20;    // bytes of one file or text that are scanned
  uint64_t maxTotalBytes = 1ull << 30;     // bytes read or decoded in one scan, all contents
  uint32_t maxDepth = 8;                   // levels of content below a caller's object
  uint32_t maxNodes = 10000;               // content nodes in one scan
  uint64_t maxResultNodes = 4000000;       // result-tree nodes in one scan (content nodes times the
                                           // policy tree's size): bounds memory for large policies
  uint32_t maxArchiveMembers = 1000;       // members of one archive that are extracted
  uint32_t maxRatio = 100;                 // unpacked bytes per packed byte of one archive member
                                           // (above 1 MiB): cuts off decompression bombs
  uint64_t maxTextBytes = 64ull << 20;     // UTF-8 text extracted from one document
  uint32_t maxExtractMillis = 30000;       // time for extracting one file's content
  uint32_t maxScanMillis = 30000;          // time for one whole scan (all objects, all levels);
                                           // "max_scan_seconds" may have a fraction (0.5)
  uint32_t knownMembers = 4096;            // archive members found clean that are remembered, so
                                           // that they are not extracted again (0: none)
  uint64_t knownTextBytes = 64ull << 20;   // text of documents extracted lately that is kept, so
                                           // that they are not extracted again (0: none)
  uint64_t knownMatchBytes = 16ull << 20;  // what matching found in those texts, kept so that
                                           // they are not matched again (0: none)
};

// Reads "<folder>vndlp.conf" (a separator is added when the folder lacks one).
EngineLimits LoadEngineLimits(const std::string& configFolder);

// Parses the configuration text; a fault is an invalid argument naming it, and *limits is kept.
cg::Status ParseEngineLimits(const std::string& text, EngineLimits* limits);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_CONFIG_ENGINELIMITS_H_

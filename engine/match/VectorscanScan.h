// The Vectorscan block scan the matcher calls.
//
// Debian's libhs is built with a fat runtime: each entry point picks an implementation for the
// processor it runs on. Its AVX-512 implementation (vectorscan 5.4.9) misses literal matches: two
// keywords, one of them after a run of a few hundred other bytes, are found by the AVX2 and SSE4.2
// implementations and not by the AVX-512 one. So before the first scan the library's own choice
// is checked against probes with known matches; when it misses, the first of the AVX2, Core i7
// (SSE4.2) and Core 2 (SSSE3) implementations that this processor can run and that finds every
// probe match is used instead. One log line names the implementation in use when it is not the
// library's choice. Thread-safe.
#ifndef VNDLP_ENGINE_MATCH_VECTORSCANSCAN_H_
#define VNDLP_ENGINE_MATCH_VECTORSCANSCAN_H_

#include <hs/hs.h>

namespace vndlp::match {

using BlockScanFunction = hs_error_t (*)(const hs_database_t* db, const char* data, unsigned length,
                                         unsigned flags, hs_scratch_t* scratch,
                                         match_event_handler onEvent, void* context);

// The scan to call in place of hs_scan.
BlockScanFunction BlockScan();
// The name of the implementation BlockScan() answers ("the library's choice", "avx2", ...).
const char* BlockScanName();

// True when `scan` finds every match of the probes (for tests).
bool BlockScanPassesProbes(BlockScanFunction scan);

}  // namespace vndlp::match

#endif  // VNDLP_ENGINE_MATCH_VECTORSCANSCAN_H_

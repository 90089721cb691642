/*
 * Picks the block scan function once per process and hands out the same choice from then on.
 * Choose tests hs_scan first and turns to the named implementations when a probe fails, taking the
 * first one that the processor supports, the library exports and the probes accept. Each probe
 * compiles a small database, scans generated texts and compares the number of matches with a known
 * one. The first call to BlockScan or BlockScanName pays for all of this.
 */
#include "engine/config/EngineLog.h"
#include "engine/match/VectorscanScan.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace vndlp::match {
namespace {

// The defaults are the fallback too: Choose returns them unchanged when no candidate passes.
struct Choice {
  BlockScanFunction scan = &hs_scan;
  const char* name = "the library's choice";
};

int CountMatch(unsigned /*id*/, unsigned long long /*from*/, unsigned long long /*to*/,
               unsigned /*flags*/, void* context) {
  ++*static_cast<int*>(context);
  // Zero tells the scan to go on; any other value would stop it at the first match and spoil the
  // count.
  return 0;
}

// The library's own build of an implementation (fat runtime only); null when it has none.
BlockScanFunction Implementation(const char* symbol) {
  Dl_info info{};
  // The address of a known library function leads to the file it was loaded from, so the symbol is
  // looked up in the very library in use.
  if (dladdr(reinterpret_cast<void*>(&hs_version), &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  void* found = dlsym(library, symbol);
  dlclose(library);  // RTLD_NOLOAD took one more reference; the library stays loaded
  return reinterpret_cast<BlockScanFunction>(found);
}

// The library's version without the build date it may carry.
std::string Version() {
  std::string version = hs_version();
  size_t end = version.find(' ');
  return end == std::string::npos ? version : version.substr(0, end);
}

Choice Choose() {
  Choice choice;
  if (BlockScanPassesProbes(choice.scan)) return choice;
  struct Candidate {
    const char* symbol;
    const char* name;
    bool runs;
  };
  __builtin_cpu_init();
  // Ordered from the most to the least demanding instruction set, since the first that passes
  // wins.
  const Candidate candidates[] = {
      {"avx2_hs_scan", "avx2", __builtin_cpu_supports("avx2") != 0},
      {"corei7_hs_scan", "corei7",
       __builtin_cpu_supports("sse4.2") != 0 && __builtin_cpu_supports("popcnt") != 0},
      {"core2_hs_scan", "core2", __builtin_cpu_supports("ssse3") != 0},
  };
  for (const Candidate& candidate : candidates) {
    // Tested before the probes, because running unsupported instructions would end the process.
    if (!candidate.runs) continue;
    BlockScanFunction scan = Implementation(candidate.symbol);
    if (scan != nullptr && BlockScanPassesProbes(scan)) {
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
          << "Vectorscan " << Version() << ": its own implementation for this "
          << "processor misses matches; the " << candidate.name
          << " implementation is used instead";
      return {scan, candidate.name};
    }
  }
  vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
      << "Vectorscan " << Version() << " misses matches on this processor and has no "
      << "implementation that finds them; keyword matches may be missed";
  return choice;
}

const Choice& Chosen() {
  // A local static is initialised once even when several threads arrive together; the others wait
  // for the probes to finish.
  static const Choice choice = Choose();
  return choice;
}

// Scans texts of `make(run)` for runs up to a few vector blocks long with a database of
// `expressions` (caseless literals); false unless each finds `expected` matches.
template <class MakeText>
bool ProbeSet(BlockScanFunction scan, const std::vector<const char*>& expressions, int expected,
              MakeText make) {
  std::vector<unsigned> flags(expressions.size(), HS_FLAG_CASELESS);
  std::vector<unsigned> ids(expressions.size());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = unsigned(i);
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), unsigned(expressions.size()),
                       HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  hs_scratch_t* scratch = nullptr;
  bool passes = hs_alloc_scratch(db, &scratch) == HS_SUCCESS;
  // Growing the run one byte at a time puts the literal at each offset within a vector block. The
  // first failure ends the loop.
  for (size_t run = 0; passes && run <= 700; ++run) {
    const std::string text = make(run);
    int matches = 0;
    passes = scan(db, text.data(), unsigned(text.size()), 0, scratch, &CountMatch, &matches) ==
                 HS_SUCCESS &&
             matches == expected;
  }
  hs_free_scratch(scratch);
  hs_free_database(db);
  return passes;
}

}  // namespace

bool BlockScanPassesProbes(BlockScanFunction scan) {
  if (scan == nullptr) return false;
  // One, two and three literals are tried as separate databases. The first two expect one match,
  // as "burnt" is not in their text; the third has the run between its two matches, so both must
  // be reported.
  return ProbeSet(scan, {"secret"}, 1,
                  [](size_t run) { return std::string(run, 'x') + " a Secret plan"; }) &&
         ProbeSet(scan, {"secret", "burnt"}, 1,
                  [](size_t run) { return std::string(run, 'x') + " a Secret plan"; }) &&
         ProbeSet(scan, {"secret", "burnt", "confidential"}, 2,
                  [](size_t run) { return "burnt " + std::string(run, 'y') + " confidential"; });
}

BlockScanFunction BlockScan() { return Chosen().scan; }

const char* BlockScanName() { return Chosen().name; }

}  // namespace vndlp::match

// The engine against a 42.zip-style bomb: 16 x 16 x 16 x 16 nested zip archives whose innermost
// members are 1 GiB of zeros each, made at start with the 7z command. Prints the archive's size,
// the time of each scan (best and worst of a few), the peak of the process's resident memory
// above what it held before the first scan, what it holds again after the scans, and how much
// the later scans added to what the first one left (libraries and databases it mapped for good).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/VnDLP.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

// Resident memory now (KiB), from /proc/self/statm.
long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  cg::testing::ArchiveFolder files;
  const std::string bomb = files.NestedBomb("42.zip", 4, 16, 1ull << 30);
  if (bomb.empty()) {
    std::fprintf(stderr, "cannot make the archive (is 7z installed?)\n");
    return 1;
  }
  const std::string policy =
      R"({"rules": [{"name": "kw", "type": "keyword", "keywords": ["PROJECT-ORCHID"]}],
                                 "targets": [{"name": "t", "severity": 3, "condition": "kw"}]})";
  vndlp::wrapper::CVnDLP engine(policy, "", false);
  if (!engine.IsValid()) {
    std::fprintf(stderr, "policy: %s\n", engine.GetError().c_str());
    return 1;
  }
  const long before = ResidentKib();
  double best = 1e9, worst = 0;
  bool incomplete = true;
  constexpr int kRuns = 5;
  long afterFirst = 0;
  for (int run = 0; run < kRuns; ++run) {
    vndlp::common::CVnRootFile file;
    file.SetSourceKind(vndlp::common::kSourcePath);
    file.SetPath(bomb);
    vndlp::wrapper::CVnInput input(engine.GetPolicyBuilder(), false);
    input.Add(&file);
    vndlp::wrapper::CVnOutput output(engine.GetPolicyBuilder());
    const auto start = std::chrono::steady_clock::now();
    if (engine.Scan(&input, &output) != 0) {
      std::fprintf(stderr, "the scan failed\n");
      return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    worst = std::max(worst, seconds);
    incomplete = incomplete && output.IsScanIncomplete();
    // The first scan also maps the libraries and databases it needs for good; what later scans
    // keep is measured from there.
    if (run == 0) afterFirst = ResidentKib();
  }
  const long peak = PeakKib();
  const long after = ResidentKib();
  std::printf("%-26s %10s %10s %10s %14s %14s %10s %11s\n", "archive", "packed KiB", "best ms",
              "worst ms", "peak extra MiB", "kept extra MiB", "growth MiB", "incomplete");
  std::printf("%-26s %10.1f %10.1f %10.1f %14.1f %14.1f %10.1f %11s\n",
              "42.zip-style, 16^4 x 1 GiB", double(std::filesystem::file_size(bomb)) / 1024.0,
              best * 1000.0, worst * 1000.0, double(std::max(0L, peak - before)) / 1024.0,
              double(std::max(0L, after - before)) / 1024.0,
              double(std::max(0L, after - afterFirst)) / 1024.0, incomplete ? "yes" : "no");
  return 0;
}

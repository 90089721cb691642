// The time a guarded print queue adds to a job: the same documents printed through a private
// cupsd to a plain file queue and to a guarded one (channelguard:file:...), from lp's submission
// to the job's completion, for a 1-page text and a 50-page PDF. The guarded queue's backend asks
// the running host of AGENT_DIR, whose policy lets these documents pass.
//   print_guard_bench AGENT_DIR [--jobs N]   (root; default 10 jobs per document and queue)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/DocumentCorpus.h"
#include "tests/guards/cups/PrivateCupsd.h"

namespace {

using Clock = std::chrono::steady_clock;
using cg::testing::PrivateCupsd;

double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds from submission to completion of each of `jobs` jobs of `file` on `queue`; empty
// when a job did not complete.
std::vector<double> TimeJobs(const PrivateCupsd& cupsd, const std::string& queue,
                             const std::string& file, int jobs) {
  std::vector<double> times;
  for (int i = 0; i < jobs; ++i) {
    const auto start = Clock::now();
    const int id = cupsd.Print(queue, "bench", {file});
    if (id <= 0) return {};
    for (;;) {
      const int state = cupsd.Job(id).state;
      if (state == 9) break;
      if (state >= 4 && state != 5) return {};  // held, stopped, cancelled or aborted
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: print_guard_bench AGENT_DIR [--jobs N]\n");
    return 2;
  }
  const std::string agent = argv[1];
  const int jobs =
      argc >= 4 && std::string(argv[2]) == "--jobs" ? std::max(1, std::atoi(argv[3])) : 10;
  if (const std::string why = cg::testing::CupsdUnavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  PrivateCupsd cupsd;
  if (!cupsd.Ready()) {
    std::fprintf(stderr, "print_guard_bench: the private cupsd did not start\n%s",
                 cupsd.ErrorLog().c_str());
    return 1;
  }
  std::filesystem::create_symlink(agent + "/lib/cups/backend/channelguard",
                                  cupsd.BackendDir() + "/channelguard");
  cg::testing::TempDir files;
  const std::string plainDevice = files.Sub("plain.prn"), guardedDevice = files.Sub("guarded.prn");
  for (const auto& [queue, uri] :
       {std::pair<std::string, std::string>{"plain", "file://" + plainDevice},
        {"guarded", "channelguard:file://" + guardedDevice}}) {
    const auto run = cupsd.Client("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", uri});
    if (run.status != 0) {
      std::fprintf(stderr, "print_guard_bench: lpadmin %s: %s%s", queue.c_str(), run.out.c_str(),
                   run.err.c_str());
      return 1;
    }
  }

  std::string page;
  while (page.size() < 3000) page += "Minutes of the weekly planning meeting, nothing to report.\n";
  std::vector<doccorpus::Paragraphs> pages;
  for (int p = 0; p < 50; ++p) {
    pages.push_back({"Page " + std::to_string(p + 1) + " of the annual report",
                     std::string(1500, 'x'), "Figures and commentary for the quarter."});
  }
  const struct {
    const char* name;
    std::string path;
  } documents[] = {
      {"1-page text", files.Write("page.txt", page)},
      {"50-page PDF", files.Write("report.pdf", doccorpus::Pdf(pages))},
  };

  std::printf("%-12s %10s %14s %14s %12s   (median of %d jobs, lp to completed)\n", "document",
              "bytes", "unguarded ms", "guarded ms", "added ms", jobs);
  for (const auto& d : documents) {
    TimeJobs(cupsd, "plain", d.path, 1);  // warm both queues once
    TimeJobs(cupsd, "guarded", d.path, 1);
    const auto plain = TimeJobs(cupsd, "plain", d.path, jobs);
    const auto guarded = TimeJobs(cupsd, "guarded", d.path, jobs);
    if (plain.empty() || guarded.empty()) {
      std::fprintf(
          stderr,
          "print_guard_bench: a %s job did not complete (is the host running with a policy?)\n%s",
          d.name, cupsd.ErrorLog().c_str());
      return 1;
    }
    std::printf("%-12s %10ju %14.1f %14.1f %12.1f\n", d.name,
                static_cast<uintmax_t>(std::filesystem::file_size(d.path)), MedianMs(plain),
                MedianMs(guarded), MedianMs(guarded) - MedianMs(plain));
  }
  return 0;
}

// spool_bench: what keeping one incident costs the caller that waits for it (never run by the
// tests; scripts/bench.sh runs it in the installed tree's folder). An incident as a blocked instant
// message leaves it (a log of about 4.4 KiB and an explanation of about 700 bytes) is written to a
// fresh spool: the entry alone; the entry, then its explanation in a write of its own; both in one
// write; both from eight writers at once; both with a copy of a small document, which takes the
// path without the journal. The floors, in the same folder with bare calls: one file written
// durably (fsync, rename, fsync of the folder), the path without the journal; and one record of
// the same size written into a file written and flushed before, then fdatasync, the journal's.
//
//   spool_bench [FOLDER] [--writes N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "bench/bench_latency.h"

namespace {

using Clock = std::chrono::steady_clock;

using Figures = bench::Latency;
using bench::Percentiles;

// `writers` threads each timing `writes` calls of `write`; the latencies of all together.
Figures Time(int writers, int writes, const std::function<bool()>& write) {
  std::vector<std::vector<double>> each(static_cast<size_t>(writers));
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < writes; ++i) {
        auto start = Clock::now();
        if (!write()) {
          std::fprintf(stderr, "spool_bench: a write failed\n");
          std::exit(1);
        }
        each[size_t(w)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (const auto& v : each) all.insert(all.end(), v.begin(), v.end());
  return Percentiles(std::move(all));
}

// One file of `data` written durably in `folder` with bare calls.
bool DurableFile(const std::string& folder, const std::string& data) {
  static std::atomic<int> counter{0};
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string name = "floor_" + std::to_string(counter++);
  const std::string tmp = "." + name + ".tmp";
  const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok =
      fd >= 0 && ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::renameat(dir, tmp.c_str(), dir, name.c_str()) == 0 && ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

// Records of `data` written one after the other into a file written with zeros and flushed
// before, each made durable with fdatasync, as the spool's journal does.
class JournalFloor {
 public:
  JournalFloor(const std::string& folder, size_t bytes) : m_bytes(bytes) {
    m_fd =
        ::open((folder + "/floor.journal").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string zeros(bytes, '\0');
    for (size_t at = 0; m_fd >= 0 && at < bytes; at += zeros.size()) {
      if (::pwrite(m_fd, zeros.data(), zeros.size(), off_t(at)) != ssize_t(zeros.size())) break;
    }
    if (m_fd >= 0) ::fsync(m_fd);
  }
  ~JournalFloor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Write(const std::string& data) {
    if (m_fd < 0) return false;
    if (m_at + data.size() > m_bytes) m_at = 0;
    const bool ok = ::pwrite(m_fd, data.data(), data.size(), off_t(m_at)) == ssize_t(data.size()) &&
                    ::fdatasync(m_fd) == 0;
    m_at += data.size();
    return ok;
  }

 private:
  int m_fd = -1;
  size_t m_bytes;
  size_t m_at = 0;
};

void Print(const char* what, const Figures& f) {
  std::printf("%-70s p50 %7.1f us, p99 %7.1f us\n", what, f.p50us, f.p99us);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr ? tmp : "/tmp";
  int writes = 400;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--writes") == 0 && i + 1 < argc) {
      writes = std::max(10, std::atoi(argv[++i]));
    } else {
      parent = argv[i];
    }
  }
  const std::string folder = parent + "/spool_bench_" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);

  // The sizes of a blocked instant message's incident and of its explanation.
  std::string log = "{\"fields\": [";
  while (log.size() < 4400)
    log += "{\"name\": \"field\", \"value_type\": 0, \"single_string\": \"\"},";
  log += "{}]}";
  std::string explanation = "{\"policy\": \"demo\", \"targets\": [";
  while (explanation.size() < 700) explanation += "{\"name\": \"t\", \"state\": \"hit\"},";
  explanation += "{}]}";

  auto spoolIn = [&](const char* name) {
    return reportcourier::CIncidentSpool(folder + "/" + name);
  };
  reportcourier::CIncidentSpool alone = spoolIn("alone");
  reportcourier::CIncidentSpool apart = spoolIn("apart");
  reportcourier::CIncidentSpool together = spoolIn("together");
  reportcourier::CIncidentSpool concurrent = spoolIn("concurrent");
  reportcourier::CIncidentSpool copied = spoolIn("copied");
  std::filesystem::create_directories(folder + "/floor");
  const std::string document = folder + "/document.txt";
  std::FILE* small = std::fopen(document.c_str(), "w");
  if (small != nullptr) {
    std::fputs("plan", small);
    std::fclose(small);
  }

  Print("floor: one 4.4 KiB file written durably with bare calls:",
        Time(1, writes, [&] { return DurableFile(folder + "/floor", log); }));
  JournalFloor journalFloor(folder + "/floor", 4 * 1024 * 1024);
  Print("floor: one 5.1 KiB record written into a flushed file, fdatasync:",
        Time(1, writes, [&] { return journalFloor.Write(log + explanation); }));
  Print("the entry alone:", Time(1, writes, [&] {
          return alone.Add("data_leakage_prevent", log, "courier", {}).ok();
        }));
  Print("the entry, then its explanation in a write of its own:", Time(1, writes, [&] {
          cg::Result<std::string> id = apart.Add("data_leakage_prevent", log, "courier", {});
          return id.ok() && apart.KeepExplanation(*id, explanation).ok();
        }));
  Print("the entry and its explanation in one write:", Time(1, writes, [&] {
          return together.Add("data_leakage_prevent", log, "courier", {}, explanation).ok();
        }));
  Print("the same, eight writers at once (each write):", Time(8, writes / 4, [&] {
          return concurrent.Add("data_leakage_prevent", log, "courier", {}, explanation).ok();
        }));
  Print("the entry and its explanation, a document's copy kept (no journal):", Time(1, writes, [&] {
          return copied.Add("data_leakage_prevent", log, "courier", {{document, true}}, explanation)
              .ok();
        }));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}

// Round trip and throughput of the local RPC: Command1 with a 1 KiB request and a 2-byte reply,
// through the client library to an RpcServerHost on a socket in a temporary folder, whose target
// answers at once. Prints calls per second and the p50/p99 latency of one call at 1, 8 and 64
// client threads (each thread its own client, so each keeps its own connection alive). Then the
// floor of one round trip on this machine: the same bytes bounced between two threads over a bare
// Unix socket pair, with no framing or dispatch (what waking a thread on another core costs).
//   rpc_bench [--seconds S]   (default 2 per thread count)
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/rpc/DispatchTarget.h"
#include "host/rpc/RpcServerHost.h"
#include "rpcclient/cg_rpc_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kObjectUuid = "FDA451D0-093F-4E55-A25A-50C81DFB0700";

class AnsweringTarget : public cg::host::IDispatchTarget {
 public:
  uint32_t Dispatch(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t* reply,
                    uint32_t* replyLength) override {
    if (reply != nullptr && replyLength != nullptr && *replyLength >= 2) reply[0] = 0;
    return 0;
  }
};

struct Result {
  uint64_t calls = 0;
  uint64_t failures = 0;
  double seconds = 0;
  double p50us = 0;
  double p99us = 0;
};

Result RunThreads(const std::string& socket, int threads, double seconds) {
  const std::string request(1024, 'r');
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
  std::vector<uint64_t> failures(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      int error = 0;
      cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), kObjectUuid, 10000, &error);
      auto& mine = latencies[static_cast<size_t>(t)];
      mine.reserve(1 << 20);
      while (!go.load()) std::this_thread::yield();
      while (!stop.load(std::memory_order_relaxed)) {
        uint8_t reply[2] = {0xA5, 0xA5};
        uint32_t replyLength = 2;
        const auto start = Clock::now();
        const int rc = cg_rpc_command1(client, 1, request.data(), uint32_t(request.size()), nullptr,
                                       0, reply, &replyLength);
        const auto end = Clock::now();
        if (rc != CG_RPC_OK || reply[0] != 0) ++failures[static_cast<size_t>(t)];
        mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
      cg_rpc_client_destroy(client);
    });
  }
  const auto started = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (auto& w : workers) w.join();
  Result result;
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  for (uint64_t f : failures) result.failures += f;
  result.calls = all.size();
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    result.p50us = all[all.size() / 2];
    result.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return result;
}

// p50 and p99 of a 1 KiB write answered by 2 bytes from an echoing thread over a socket pair.
std::pair<double, double> BareSocketRoundTrip(int rounds) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {0, 0};
  std::thread echo([fd = pair[1]] {
    char buffer[2048];
    size_t pending = 0;
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      pending += size_t(n);
      for (; pending >= 1024; pending -= 1024) {
        if (write(fd, buffer, 2) != 2) return;
      }
    }
  });
  std::vector<double> latencies;
  latencies.reserve(size_t(rounds));
  char request[1024] = {};
  char reply[2];
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (write(pair[0], request, sizeof request) != ssize_t(sizeof request)) break;
    size_t got = 0;
    while (got < sizeof reply) {
      ssize_t n = read(pair[0], reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  close(pair[0]);
  echo.join();
  close(pair[1]);
  if (latencies.empty()) return {0, 0};
  std::sort(latencies.begin(), latencies.end());
  return {latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  std::string dir = (std::filesystem::temp_directory_path() / "rpcbench.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string socket = dir + "/dlphostdata.sock";
  AnsweringTarget target;
  cg::host::RpcServerHost server(&target);
  server.AddObjectUuid(std::string_view(kObjectUuid));
  server.SetSocketPath(socket);
  if (!server.Start() || !server.WaitUntilListening(std::chrono::seconds(10))) {
    std::fprintf(stderr, "rpc_bench: the server did not start\n");
    return 1;
  }

  std::printf(
      "rpc_bench: Command1 round trip, 1 KiB request, 2-byte reply, %.1f s per row, "
      "%u cores\n",
      seconds, std::thread::hardware_concurrency());
  std::printf("%8s %12s %12s %10s %10s %9s\n", "threads", "calls", "calls/s", "p50 us", "p99 us",
              "failures");
  for (int threads : {1, 8, 64}) {
    const Result r = RunThreads(socket, threads, seconds);
    std::printf("%8d %12llu %12.0f %10.1f %10.1f %9llu\n", threads,
                static_cast<unsigned long long>(r.calls), double(r.calls) / r.seconds, r.p50us,
                r.p99us, static_cast<unsigned long long>(r.failures));
    std::fflush(stdout);
  }
  server.Stop();
  std::filesystem::remove_all(dir);
  const auto [floorP50, floorP99] = BareSocketRoundTrip(20000);
  std::printf(
      "floor: bare Unix socket round trip between two threads, same sizes: p50 %.1f us, "
      "p99 %.1f us\n",
      floorP50, floorP99);
  return 0;
}

// decision_compare: two installed hosts side by side (a tree before a change and one after it),
// the same instant messages sent to both with the calls alternating between them, so that both see
// the same machine and disk at the same moments; on a shared machine whose disk flushes vary by a
// factor of three within minutes, this is how a change on the hit path is measured. Each host's
// CPU time per message (all its threads, from /proc; the host is found as the socket's peer) is
// printed too: it moves far less with the disk than the latencies do. Never run by the tests. Both hosts get the policy given, which must block "PROJECT-ORCHID" on QQ messages.
//
//   decision_compare SOCKET_BEFORE SOCKET_AFTER ENVELOPE [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/bench_latency.h"
#include "rpcclient/cg_rpc_client.h"

namespace {

using bench::Utf16Le;
using Clock = std::chrono::steady_clock;

using Figures = bench::Latency;
using bench::Percentiles;

// One instant message to `client`: its time in microseconds; exits when the call fails or the
// answer is not `expected`.
double Send(cg_rpc_client* client, const std::string& message, int expected) {
  const char* record = R"({"channelitem_id":31,"CHANNEL_NAME":"QQ"})";
  char reply[2] = {'\xA5', '\xA5'};
  uint32_t length = sizeof reply;
  const auto start = Clock::now();
  const int rc = cg_rpc_command1(client, 6, record, uint32_t(std::strlen(record)), message.data(),
                                 uint32_t(message.size()), reply, &length);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (rc != 0 || static_cast<unsigned char>(reply[0]) != expected) {
    std::fprintf(stderr, "decision_compare: call failed (%s) or answered %d instead of %d\n",
                 cg_rpc_error_text(rc), static_cast<unsigned char>(reply[0]), expected);
    std::exit(1);
  }
  return us;
}

// The process listening on `socketPath` (SO_PEERCRED of a connection of our own); 0 when unknown.
pid_t HostPid(const char* socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath, sizeof(address.sun_path) - 1);
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool known =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  ::close(fd);
  return known ? peer.pid : 0;
}

// User and system CPU time of every thread of `pid` so far, in microseconds; -1 when unknown.
double CpuMicroseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold blanks
  if (pid == 0 || close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: decision_compare SOCKET_BEFORE SOCKET_AFTER ENVELOPE [--calls N]\n");
    return 2;
  }
  int calls = 1000;
  for (int i = 4; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(10, std::atoi(argv[i + 1]));
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream envelope;
  envelope << in.rdbuf();
  const std::string policy = envelope.str();
  cg_rpc_client* clients[2] = {};
  for (int k = 0; k < 2; ++k) {
    clients[k] = cg_rpc_client_create(argv[1 + k], nullptr, 60000, nullptr);
    char reply[2];
    uint32_t length = sizeof reply;
    if (clients[k] == nullptr ||
        cg_rpc_command1(clients[k], 10001, policy.data(), uint32_t(policy.size()), nullptr, 0,
                        reply, &length) != 0) {
      std::fprintf(stderr, "decision_compare: the host cannot be reached at %s\n", argv[1 + k]);
      return 1;
    }
  }

  std::string base;
  while (base.size() < 512) base += "Meeting notes for the weekly sync. ";
  base.resize(512);
  // A new message each call (a number in its text), so that neither host answers from its cache.
  auto message = [&](int i, bool blocked) {
    std::string text = base;
    if (blocked) text.replace(200, 16, " PROJECT-ORCHID ");
    const std::string number = " ref " + std::to_string(i) + " ";
    text.replace(100, number.size(), number);
    return Utf16Le(text);
  };
  const char* names[2] = {"before", "after"};
  const pid_t hosts[2] = {HostPid(argv[1]), HostPid(argv[2])};
  for (const bool blocked : {false, true}) {
    std::vector<double> us[2];
    const int n = blocked ? std::max(10, calls / 2) : calls;
    const double cpuAtStart[2] = {CpuMicroseconds(hosts[0]), CpuMicroseconds(hosts[1])};
    for (int i = 0; i < n; ++i) {
      // Which host goes first alternates too.
      for (int j = 0; j < 2; ++j) {
        const int k = (i + j) % 2;
        us[k].push_back(Send(clients[k], message(i, blocked), blocked ? 1 : 0));
      }
    }
    for (int k = 0; k < 2; ++k) {
      const Figures f = Percentiles(us[k]);
      std::printf(
          "%-6s im decision (512-byte %s message, a new one each time): p50 %.1f us, p99 "
          "%.1f us\n",
          names[k], blocked ? "blocked" : "clean", f.p50us, f.p99us);
    }
    // What the hosts still do for these messages after the answers (the notices) is counted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int k = 0; k < 2; ++k) {
      const double cpu = CpuMicroseconds(hosts[k]);
      if (cpu < 0 || cpuAtStart[k] < 0) continue;
      std::printf("%-6s host CPU per %s message: %.1f us (all threads, %d messages)\n", names[k],
                  blocked ? "blocked" : "clean", (cpu - cpuAtStart[k]) / n, n);
    }
  }
  for (cg_rpc_client* client : clients) cg_rpc_client_destroy(client);
  return 0;
}

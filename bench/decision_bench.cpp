// decision_bench: how long a hook waits for the installed host's decision, measured through the
// real socket: an instant message of 1 KiB and a print of a 1 MiB document, under the policy given
// (never run by the tests; scripts/bench.sh runs it against a host it starts).
//
//   decision_bench SOCKET ENVELOPE [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/rpc/cg_rpc_client.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

struct Figures {
  double p50us = 0, p99us = 0;
  int decision = -1;
};

// Times `calls` calls of `command`; answers the latencies' p50 and p99 and the last decision.
Figures Measure(cg_rpc_client* client, int command, const std::string& first,
                const std::string& second, int calls) {
  std::vector<double> us;
  Figures f;
  for (int i = 0; i < calls; ++i) {
    char reply[2] = {'\xA5', '\xA5'};
    uint32_t length = 2;
    auto start = Clock::now();
    int rc = cg_rpc_command1(client, command, first.data(), uint32_t(first.size()), second.data(),
                             uint32_t(second.size()), reply, &length);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (rc != 0) {
      std::fprintf(stderr, "decision_bench: call failed: %s\n", cg_rpc_error_text(rc));
      std::exit(1);
    }
    f.decision = static_cast<unsigned char>(reply[0]);
  }
  std::sort(us.begin(), us.end());
  f.p50us = us[us.size() / 2];
  f.p99us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decision_bench SOCKET ENVELOPE [--calls N]\n");
    return 2;
  }
  int calls = 2000;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(10, std::atoi(argv[i + 1]));
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream envelope;
  envelope << in.rdbuf();
  cg_rpc_client* client = cg_rpc_client_create(argv[1], nullptr, 60000, nullptr);
  if (client == nullptr) return 1;
  char reply[2];
  uint32_t length = 2;
  const std::string policy = envelope.str();
  if (cg_rpc_command1(client, 10001, policy.data(), uint32_t(policy.size()), nullptr, 0, reply,
                      &length) != 0) {
    std::fprintf(stderr, "decision_bench: the host cannot be reached at %s\n", argv[1]);
    return 1;
  }

  // 1 KiB of ordinary text with no sensitive content: the common case a hook waits for.
  std::string message;
  while (message.size() < 512) message += "Meeting notes for the weekly sync. ";
  message.resize(512);
  Figures im = Measure(client, 6, R"({"channelitem_id":31,"CHANNEL_NAME":"QQ"})", Utf16Le(message),
                       calls);
  std::printf("im decision (1 KiB message): p50 %.1f us, p99 %.1f us (decision %d)\n", im.p50us,
              im.p99us, im.decision);

  // A 1 MiB document with one marking at its end: scanned whole, then blocked.
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/decision_bench_doc.txt";
  {
    std::ofstream doc(path, std::ios::binary | std::ios::trunc);
    std::string line = "Quarterly figures, region by region, with the usual remarks.\n";
    size_t written = 0;
    while (written + line.size() < (1u << 20) - 32) {
      doc << line;
      written += line.size();
    }
    doc << "PROJECT-ORCHID\n";
  }
  Figures print = Measure(client, 1, "{\"source_file\":\"" + path + "\"}", "",
                          std::max(10, calls / 100));
  std::printf("print decision (1 MiB document): p50 %.2f ms, p99 %.2f ms (decision %d)\n",
              print.p50us / 1000, print.p99us / 1000, print.decision);
  std::remove(path.c_str());
  cg_rpc_client_destroy(client);
  return 0;
}

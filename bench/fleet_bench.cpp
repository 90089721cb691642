// The courier at fleet scale on one machine: N simulated endpoints, each its own process with its
// own agent root and incident spool and the real ReportCourier.so, hand K incidents each to their
// courier at once; every courier delivers over RELP to one rsyslogd that this program starts in a
// private folder (imrelp on 127.0.0.1, a direct queue, omfile). Reported: incidents per second
// from the first hand-over to the last arrival, the time from the spool to the collector (p50,
// p99; the message's timestamp is the hand-over, the collector stamps its arrival), the memory of
// one courier process (PSS, so shared libraries count once across the fleet), and lost and
// duplicated incidents.
//
//   fleet_bench [--endpoints N] [--incidents K] [--tree DIR] [--timeout SECONDS]
//
// Never run by the tests: the figures depend on the machine and its load.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "courier/IUploadFile.h"
#include "tests/agent/TestRsyslog.h"  // FreePort, Listening

namespace fs = std::filesystem;

using cg::testing::FreePort;
using cg::testing::Listening;

namespace {

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One endpoint: hands its incidents to the courier, says "spooled", then lets the courier deliver
// until it is killed.
int RunEndpoint(const std::string& library, int endpoint, int incidents) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 3;
  auto get =
      reinterpret_cast<Courier::PFuncGetUploadFileInstance>(dlsym(handle, "GetUploadFileInstance"));
  if (get == nullptr) return 4;
  Courier::IUploadFile* courier = get();
  courier->Initialise(0);
  for (int n = 0; n < incidents; ++n) {
    const std::string log =
        "{\"fields\":[{\"name\":\"event_id\",\"value_type\":0,\"single_string\":\"e" +
        std::to_string(endpoint) + "-" + std::to_string(n) +
        "\"},{\"name\":\"create_time\",\"value_type\":10,\"single_int64\":" +
        std::to_string(NowNs()) +
        "},{\"name\":\"opt_flag\",\"value_type\":2,\"single_integer\":3}]}";
    if (!courier->Upload(log.c_str(), "data_leakage_prevent")) std::fprintf(stderr, "refused\n");
  }
  std::printf("spooled\n");
  std::fflush(stdout);
  for (;;) pause();
}

// "2026-12-25T17:25:21.123456+00:00" -> ns since 1970 (UTC offsets as rsyslog writes them).
int64_t ParseRfc3339(const std::string& text) {
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return 0;
  int64_t ns = int64_t(timegm(&tm)) * 1000000000;
  if (*rest == '.') {
    ++rest;
    int64_t scale = 100000000;
    while (*rest >= '0' && *rest <= '9') {
      ns += (*rest - '0') * scale;
      scale /= 10;
      ++rest;
    }
  }
  int sign = 0, hh = 0, mm = 0;
  if (*rest == '+' || *rest == '-') {
    sign = *rest == '+' ? 1 : -1;
    std::sscanf(rest + 1, "%d:%d", &hh, &mm);
  }
  return ns - sign * (int64_t(hh) * 3600 + mm * 60) * 1000000000;
}

int64_t PssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

int64_t RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = size_t(p * double(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int endpoints = 1000, incidents = 10, timeoutSeconds = 300;
  std::string tree = CG_TREE_DIR;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--endpoint" && i + 3 < argc)
      return RunEndpoint(argv[i + 1], std::atoi(argv[i + 2]), std::atoi(argv[i + 3]));
    if (a == "--endpoints" && i + 1 < argc) endpoints = std::atoi(argv[++i]);
    else if (a == "--incidents" && i + 1 < argc) incidents = std::atoi(argv[++i]);
    else if (a == "--tree" && i + 1 < argc) tree = argv[++i];
    else if (a == "--timeout" && i + 1 < argc) timeoutSeconds = std::atoi(argv[++i]);
    else {
      std::fprintf(
          stderr,
          "usage: fleet_bench [--endpoints N] [--incidents K] [--tree DIR] [--timeout SECONDS]\n");
      return 2;
    }
  }
  const std::string library = tree + "/dlp/x86/ReportCourier.so";
  char tmpl[] = "/tmp/fleet_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;

  // The collector.
  const int port = FreePort();
  fs::create_directories(dir + "/rsyslog/work");
  const std::string received = dir + "/rsyslog/relp.log";
  std::ofstream(dir + "/rsyslog/rsyslog.conf")
      << "global(workDirectory=\"" << dir
      << "/rsyslog/work\" net.enableDNS=\"off\" maxMessageSize=\"64k\")\n"
      << "main_queue(queue.type=\"Direct\")\n"
      << "template(name=\"stamped\" type=\"string\" string=\"%timegenerated:::date-rfc3339% %rawmsg%\\n\")\n"
      << "module(load=\"imrelp\")\n"
      << "ruleset(name=\"relp\" queue.type=\"Direct\") {\n  action(type=\"omfile\" file=\""
      << received << "\" template=\"stamped\" flushOnTXEnd=\"on\" asyncWriting=\"off\")\n}\n"
      << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << port
      << "\" ruleset=\"relp\" maxDataSize=\"64k\")\n";
  pid_t rsyslog = fork();
  if (rsyslog == 0) {
    rlimit files{65536, 65536};
    setrlimit(RLIMIT_NOFILE, &files);
    freopen((dir + "/rsyslog/out.log").c_str(), "w", stdout);
    freopen((dir + "/rsyslog/out.log").c_str(), "a", stderr);
    execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", (dir + "/rsyslog/rsyslog.conf").c_str(),
          "-i", (dir + "/rsyslog/pid").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && !Listening(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!Listening(port)) {
    std::fprintf(stderr, "fleet_bench: rsyslogd did not start\n");
    return 1;
  }

  // The endpoints: each its own agent root, started together.
  std::vector<pid_t> pids;
  std::vector<FILE*> outputs;
  const auto start = std::chrono::steady_clock::now();
  const int64_t startNs = NowNs();
  for (int e = 0; e < endpoints; ++e) {
    const std::string root = dir + "/endpoints/" + std::to_string(e);
    fs::create_directories(root + "/conf");
    std::ofstream(root + "/conf/agent.conf")
        << "[report]\nrelp_url = relp://127.0.0.1:" << port
        << "\nretry_initial_ms = 100\nretry_max_ms = 2000\nrescan_ms = 1000\n";
    int fds[2];
    if (pipe(fds) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      setenv("CG_AGENT_ROOT", root.c_str(), 1);
      execl("/proc/self/exe", argv[0], "--endpoint", library.c_str(), std::to_string(e).c_str(),
            std::to_string(incidents).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pids.push_back(pid);
    outputs.push_back(fdopen(fds[0], "r"));
  }
  char line[64];
  for (FILE* out : outputs) {
    if (std::fgets(line, sizeof line, out) == nullptr)
      std::fprintf(stderr, "fleet_bench: an endpoint ended early\n");
  }
  const double spooledSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Wait for every incident at the collector.
  const size_t expected = size_t(endpoints) * size_t(incidents);
  std::map<std::string, int> seen;  // event id -> arrivals
  std::vector<double> latencyMs;
  int64_t lastArrivalNs = 0;
  std::streamoff offset = 0;
  std::string partial;
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  while (seen.size() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(received, std::ios::binary);
    in.seekg(offset);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset += std::streamoff(chunk.size());
    partial += chunk;
    size_t at = 0;
    for (size_t nl; (nl = partial.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string message = partial.substr(at, nl - at);
      const size_t space = message.find(' ');
      const int64_t arrived = ParseRfc3339(message.substr(0, space));
      // "<PRI>1 TIMESTAMP ..." after the collector's stamp; the timestamp is the hand-over (ms).
      std::istringstream fields(message.substr(space + 1));
      std::string pri, sent;
      fields >> pri >> sent;
      const size_t id = message.find("\"single_string\":\"e");
      if (id == std::string::npos) continue;
      const std::string event = message.substr(id + 17, message.find('"', id + 17) - id - 17);
      if (seen[event]++ == 0) {
        latencyMs.push_back(double(arrived - ParseRfc3339(sent)) / 1e6);
        lastArrivalNs = std::max(lastArrivalNs, arrived);
      }
    }
    partial.erase(0, at);
  }

  // Memory of the couriers once they delivered.
  std::vector<double> pss, rss;
  for (pid_t pid : pids) {
    pss.push_back(double(PssKiB(pid)));
    rss.push_back(double(RssKiB(pid)));
  }
  size_t duplicates = 0;
  for (const auto& [event, n] : seen) duplicates += size_t(n - 1);
  const double seconds = double(lastArrivalNs - startNs) / 1e9;
  double pssSum = 0;
  for (double v : pss) pssSum += v;

  std::printf("fleet_bench: %d endpoints x %d incidents = %zu, RELP to one rsyslogd on 127.0.0.1\n",
              endpoints, incidents, expected);
  std::printf("handed over in %.2f s; delivered %zu in %.2f s: %.0f incidents/s\n", spooledSeconds,
              seen.size(), seconds, seconds > 0 ? double(seen.size()) / seconds : 0.0);
  std::printf("spool to collector: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
              Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0));
  std::printf(
      "memory per courier process: PSS mean %.1f MiB (max %.1f MiB), RSS mean %.1f MiB; fleet PSS %.0f MiB\n",
      pssSum / double(std::max<size_t>(pss.size(), 1)) / 1024, Percentile(pss, 1.0) / 1024,
      [&] {
        double s = 0;
        for (double v : rss) s += v;
        return s / double(std::max<size_t>(rss.size(), 1));
      }() /
          1024,
      pssSum / 1024);
  std::printf("lost %zu, duplicated %zu\n", expected - std::min(expected, seen.size()), duplicates);

  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  for (FILE* out : outputs) std::fclose(out);
  kill(rsyslog, SIGTERM);
  waitpid(rsyslog, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return seen.size() == expected ? 0 : 1;
}

// ReportCourier.so as the courier's tests drive it: one agent root per test process (each case
// runs in a process of its own), the library loaded from the build's tree, the spool read back,
// agent.conf written, and the stand-in host (courier_writer) started and read.
#ifndef CG_TESTS_AGENT_COURIERTESTSUPPORT_H_
#define CG_TESTS_AGENT_COURIERTESTSUPPORT_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <sys/wait.h>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "courier/IUploadFile.h"
#include "tests/agent/DlpagentShell.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {

inline std::string CourierPath() {
  return std::string(std::getenv("CG_TREE")) + "/dlp/x86/ReportCourier.so";
}

// The agent root of this test process.
inline TempDir& Root() {
  static TempDir root;
  return root;
}

inline Courier::IUploadFile* Courier() {
  static Courier::IUploadFile* courier = [] {
    setenv("CG_AGENT_ROOT", Root().path().c_str(), 1);
    void* library = dlopen(CourierPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    auto get = reinterpret_cast<Courier::PFuncGetUploadFileInstance>(
        dlsym(library, "GetUploadFileInstance"));
    EXPECT_NE(get, nullptr);
    return get != nullptr ? get() : nullptr;
  }();
  return courier;
}

inline std::string SpoolFolder() { return Root().Sub("var/spool/incidents"); }

inline reportcourier::CIncidentSpool Spool() {
  return reportcourier::CIncidentSpool(SpoolFolder());
}

inline std::vector<reportcourier::SpoolEntry> Entries() {
  std::vector<reportcourier::SpoolEntry> entries;
  auto spool = Spool();
  for (const std::string& id : spool.List()) {
    cg::Result<reportcourier::SpoolEntry> entry = spool.Read(id);
    EXPECT_TRUE(entry.ok()) << id << ": " << entry.status().message();
    if (entry.ok()) entries.push_back(*entry);
  }
  return entries;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline void Configure(const std::string& report) {
  Root().Write("conf/agent.conf", "[report]\n" + report);
}

// Retries and rescans quick enough for a test.
inline std::string FastRetries() {
  return "retry_initial_ms = 20\nretry_max_ms = 200\nrescan_ms = 100\ntimeout_ms = 5000\n";
}

inline std::string FastRetries(const std::string& url) {
  return "upload_url = " + url + "\n" + FastRetries();
}

// Runs courier_writer with COUNT logs (ARGS: "record" for incident records); answers its pid and
// the read end of its output.
inline pid_t StartWriter(int count, FILE** output, const char* form = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("CG_AGENT_ROOT", Root().path().c_str(), 1);
    execl(COURIER_WRITER, COURIER_WRITER, CourierPath().c_str(), std::to_string(count).c_str(),
          form, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *output = fdopen(fds[0], "r");
  return pid;
}

// Runs `dlpagent incidents ARGS` on this test's tree; answers the exit status and the output.
inline std::pair<int, std::string> Incidents(const std::string& args) {
  return RunDlpagentShell(Root().path(), "incidents " + args);
}

}  // namespace cg::testing

#endif  // CG_TESTS_AGENT_COURIERTESTSUPPORT_H_

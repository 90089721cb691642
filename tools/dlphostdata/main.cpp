// dlphostdata: the host service. Loads the agent framework (KORBase.so) and then the module
// (ChannelGuard.so, whose attach sequence runs while it loads), makes incident reporting ready,
// and runs until SIGTERM or SIGINT; then unloads the module (its detach sequence) and the
// framework, in that order. A host that cannot serve (another host holds the tree's socket, the
// run-time folder is unusable) says so in one line and exits with status 1.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/PendingDelete.h"
#include "tools/dlphostdata/ServingCheck.h"

namespace {

// How long the unload may wait for calls still inside the module.
constexpr std::chrono::seconds kStopGrace{8};

// The module's RPC server listens there by default, and starts within this time.
constexpr const char* kSocketFileName = "dlphostdata.sock";
constexpr std::chrono::seconds kServeTimeout(10);

using PFuncInitUpLoad = void (*)();
using PFuncStopServing = void (*)();

void Usage() {
  std::fprintf(stderr,
               "usage: dlphostdata [--pid-file PATH]\n"
               "Runs the ChannelGuard host in the foreground until SIGTERM or SIGINT.\n"
               "The agent tree is the executable's folder, or $CG_AGENT_ROOT.\n");
}

bool WritePidFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%d\n", int(getpid()));
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pidFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pid-file" && i + 1 < argc) {
      pidFile = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "dlphostdata: unknown argument '%s'\n", arg.c_str());
      Usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread the libraries start inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string root = cg::platform::Config().agentRoot;
  const std::string socketPath =
      cg::platform::JoinPath(cg::platform::Config().runtimeDir, kSocketFileName);
  // Before anything of the tree is touched: a host that already serves it stays the one.
  if (std::optional<pid_t> other = cg::hostdata::ListeningProcess(socketPath)) {
    std::fprintf(stderr,
                 "dlphostdata: cannot serve: another host (pid %d) serves this agent tree on %s\n",
                 int(*other), socketPath.c_str());
    return 1;
  }
  int removed = cg::platform::ProcessPendingDeletions();
  if (removed > 0) std::fprintf(stderr, "dlphostdata: removed %d pending deletion(s)\n", removed);

  const std::string korbasePath = cg::platform::JoinPath(root, "KORBase.so");
  void* korbase = dlopen(korbasePath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (korbase == nullptr) {
    std::fprintf(stderr,
                 "dlphostdata: cannot load the agent framework %s (%s); ChannelGuard runs without "
                 "its log and framework services\n",
                 korbasePath.c_str(), dlerror());
  }

  const std::string modulePath = cg::platform::JoinPath(root, "ChannelGuard.so");
  void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "dlphostdata: cannot load the module %s: %s\n", modulePath.c_str(),
                 dlerror());
    if (korbase != nullptr) dlclose(korbase);
    return 1;
  }
  auto initUpLoad = reinterpret_cast<PFuncInitUpLoad>(dlsym(module, "InitUpLoad"));
  if (initUpLoad == nullptr) {
    std::fprintf(stderr, "dlphostdata: %s has no InitUpLoad export\n", modulePath.c_str());
  } else {
    initUpLoad();
  }
  if (!cg::hostdata::WaitUntilWeListen(socketPath, kServeTimeout)) {
    std::string why = cg::hostdata::LastServerFailure(
        cg::platform::JoinPath(cg::platform::Config().logDir, "ChannelGuard.log"));
    if (why.empty()) why = "nothing listens on " + socketPath;
    std::fprintf(stderr, "dlphostdata: cannot serve: %s\n", why.c_str());
    dlclose(module);
    if (korbase != nullptr) dlclose(korbase);
    return 1;
  }
  if (!pidFile.empty() && !WritePidFile(pidFile)) {
    std::fprintf(stderr, "dlphostdata: cannot write %s: %s\n", pidFile.c_str(),
                 std::strerror(errno));
  }
  std::fprintf(stderr, "dlphostdata: running (agent tree %s, pid %d)\n", root.c_str(),
               int(getpid()));

  int signo = 0;
  while (sigwait(&stopSignals, &signo) != 0) {
  }
  std::fprintf(stderr, "dlphostdata: %s received, stopping\n", strsignal(signo));
  // Stop means stop: the unload closes every connection (callers still waiting get the
  // transport's failure) and waits for the calls inside the module; one that does not return (a
  // window nobody answers, a scan that runs on) must not keep the host alive.
  std::thread([pidFile] {
    std::this_thread::sleep_for(kStopGrace);
    std::fprintf(stderr, "dlphostdata: calls still running after %lld s, exiting without them\n",
                 static_cast<long long>(kStopGrace.count()));
    if (!pidFile.empty()) unlink(pidFile.c_str());
    _exit(0);
  }).detach();

  // The calls are waited for before the unload, which holds the dynamic loader's lock: a call
  // that looks up a library on its way out would otherwise wait for the unload that waits for it.
  if (auto stopServing = reinterpret_cast<PFuncStopServing>(dlsym(module, "StopServing"))) {
    stopServing();
  }
  dlclose(module);
  if (korbase != nullptr) dlclose(korbase);
  if (!pidFile.empty()) unlink(pidFile.c_str());
  std::fprintf(stderr, "dlphostdata: stopped\n");
  return 0;
}

// Runs the installed host (dlphostdata) of a private copy of the agent tree for one test.
#ifndef CG_TESTS_SYSTEM_HOSTPROCESS_H_
#define CG_TESTS_SYSTEM_HOSTPROCESS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/testutil/TempDir.h"
#include "tests/testutil/Utf16Le.h"

namespace cg::testing {

// A copy of the build's agent tree (CG_TREE) in a temporary folder, without its run-time state.
class AgentTreeCopy {
 public:
  // The tree is the temporary folder itself, or its `subfolder` (a name that is not ASCII, say).
  explicit AgentTreeCopy(const std::string& subfolder = "")
      : root_(subfolder.empty() ? dir_.path() : dir_.Sub(subfolder)) {
    const char* tree = std::getenv("CG_TREE");
    namespace fs = std::filesystem;
    fs::create_directories(root_);
    for (const auto& entry : fs::directory_iterator(tree != nullptr ? tree : ".")) {
      if (entry.path().filename() == "var") continue;
      fs::copy(entry.path(), fs::path(root_) / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // Shared-memory sections of this tree only, apart from those of other tests.
    static int counter = 0;
    shmPrefix_ = "cgsys" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
    std::ofstream(Path("conf/platform.conf"), std::ios::app)
        << "\nshm_prefix = " << shmPrefix_ << "\n";
  }
  ~AgentTreeCopy() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
      // Sections, and named semaphores (events), which the system files as "sem.NAME".
      const std::string name = entry.path().filename().string();
      if (name.rfind(shmPrefix_, 0) == 0 || name.rfind("sem." + shmPrefix_, 0) == 0) {
        fs::remove(entry.path(), ec);
      }
    }
  }
  const TempDir& dir() const { return dir_; }
  // The agent tree's folder.
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Log() const { return ReadFile(Path("var/log/ChannelGuard.log")); }

 private:
  TempDir dir_;
  std::string root_;
  std::string shmPrefix_;
};

// The demo's policy envelope: PROJECT-ORCHID blocks on every channel, a resident identity number
// asks the user, an e-mail address in a subject, body or file passes with a warning.
inline std::string DemoPolicyPath() {
  return std::string(CG_SOURCE_DIR) + "/docs/examples/demo-policy.json";
}

// Waits up to 10 s for the host of `tree` to open its RPC socket; answers whether it did.
inline bool WaitForSocket(const AgentTreeCopy& tree) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(tree.Path("var/run/dlphostdata.sock"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs `tool` of the tree's bin/ folder with `args` (no shell), with the tree as its agent root;
// answers what it printed (standard output and error), without the final line breaks, and stores
// its exit status in *status when given.
inline std::string RunTool(const AgentTreeCopy& tree, const std::string& tool,
                           const std::vector<std::string>& args, int* status = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("CG_AGENT_ROOT", tree.root().c_str(), 1);
    std::string exe = tree.Path("bin/" + tool);
    std::vector<char*> argv{exe.data()};
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int waited = 0;
  if (pid > 0) waitpid(pid, &waited, 0);
  if (status != nullptr) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class HostProcess {
 public:
  explicit HostProcess(const AgentTreeCopy& tree, std::vector<std::string> env = {}) : tree_(tree) {
    std::string exe = tree.Path("dlphostdata");
    std::string err = tree.Path("host.stderr");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("CG_AGENT_ROOT", tree.root().c_str(), 1);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      FILE* f = std::freopen(err.c_str(), "w", stderr);
      (void)f;
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~HostProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the host's log holds `text`; false after `timeout`.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (tree_.Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForStderr(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends SIGTERM and answers the exit status (-1 when the host did not end within 20 s).
  int Stop() { return StopWith(SIGTERM); }
  int StopWith(int signo) {
    kill(pid_, signo);
    return Wait();
  }
  int Wait() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  bool MapsContain(const std::string& name) const {
    return ReadFile("/proc/" + std::to_string(pid_) + "/maps").find(name) != std::string::npos;
  }
  std::string Stderr() const { return ReadFile(tree_.Path("host.stderr")); }
  pid_t pid() const { return pid_; }

 private:
  const AgentTreeCopy& tree_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Loads the policy envelope at `envelope` with cgctl, again while the host that was just started
// cannot be reached yet; answers cgctl's last output ("loaded NAME" when it was loaded).
inline std::string PushPolicyWhenReachable(const AgentTreeCopy& tree, const std::string& envelope) {
  std::string answer = RunTool(tree, "cgctl", {"policy", envelope});
  for (int i = 0; i < 100 && answer.rfind("loaded ", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answer = RunTool(tree, "cgctl", {"policy", envelope});
  }
  return answer;
}

}  // namespace cg::testing

#endif  // CG_TESTS_SYSTEM_HOSTPROCESS_H_

// A guarded volume for one test: a private agent tree with its host and the demo policy, a
// temporary folder standing in for a volume, the real dlpagent and dlpusbview, and a second
// window onto the volume (a bind mount made before the view) that shows what really is on it.
// Everything is unmounted when the world goes, also when the test failed.
#ifndef CG_TESTS_GUARDS_USB_USBWORLD_H_
#define CG_TESTS_GUARDS_USB_USBWORLD_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/HostProcess.h"

extern char** environ;

namespace cg::testing {

// Why a FUSE view cannot be mounted here, or "" when it can.
inline std::string FuseUnavailable() {
  if (::geteuid() != 0) return "guarding a volume needs root";
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "/dev/fuse cannot be opened";
  ::close(fd);
  if (ReadFile("/proc/filesystems").find("\tfuse\n") == std::string::npos) {
    return "the kernel has no FUSE file system";
  }
  return "";
}

struct CommandRun {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a program of the system (found on PATH) with `args`, without a shell.
inline CommandRun RunCommand(const std::vector<std::string>& args, const std::string& scratch) {
  static std::atomic<int> serial{0};
  const std::string outPath = scratch + "/command." + std::to_string(serial++) + ".out";
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  CommandRun run;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.output = ReadFile(outPath);
  std::filesystem::remove(outPath);
  return run;
}

// The mount-table lines of `folder` (mount id to source), to compare before and after.
inline std::vector<std::string> MountsAt(const std::string& folder) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == folder) lines.push_back(line);
  }
  return lines;
}

inline bool ViewMountedAt(const std::string& folder) {
  for (const std::string& line : MountsAt(folder)) {
    if (line.find(" - fuse.dlpusbview ") != std::string::npos) return true;
  }
  return false;
}

// Takes away every view at `folder`, whatever state it is in (the last step of a test).
inline void ForceUnmountViews(const std::string& folder) {
  for (int i = 0; i < 20 && ViewMountedAt(folder); ++i) {
    ::umount2(folder.c_str(), MNT_DETACH);
  }
}

class UsbWorld {
 public:
  // `usbSettings`: lines of the [usb] section (staging quota, unreachable, ...).
  explicit UsbWorld(const std::string& usbSettings = "") {
    volume_ = scratch_.Sub("volume");
    peek_ = scratch_.Sub("peek");
    outside_ = scratch_.Sub("outside");
    std::filesystem::create_directories(volume_);
    std::filesystem::create_directories(peek_);
    std::filesystem::create_directories(outside_);
    std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app)
        << "\n[base]\nuser_infos_staff_id = 1001\n[usb]\n"
        << usbSettings << "\n";
  }
  ~UsbWorld() { TearDown(); }

  // Lets the engine read files of up to `bytes` whole (its file and total limits, and time for a
  // slow sanitizer build), so that a file that large is scanned in full rather than decided as an
  // incomplete scan. Before StartHost.
  void LetEngineRead(uint64_t bytes) {
    // The host prepares the file at its first start; other members keep their defaults.
    const std::string conf = tree_.Path("dlpsdk/conf/vndlp.conf");
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    std::ofstream(conf, std::ios::trunc)
        << "{\"limits\": {\"max_file_bytes\": " << bytes << ", \"max_total_bytes\": " << bytes
        << ", \"max_scan_seconds\": 600}}\n";
  }

  // Starts the host and loads the demo policy (PROJECT-ORCHID blocks).
  void StartHost() {
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    for (int i = 0; i < 100 && Tool("cgctl", {"policy", DemoPolicyPath()}).rfind("loaded ", 0) != 0;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();
  }
  void StopHost() {
    if (host_ != nullptr) EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
    host_.reset();
  }

  // Opens the window onto the volume, then guards it with `dlpagent usb guard`.
  void Guard() {
    if (!peeking_) {
      ASSERT_EQ(::mount(volume_.c_str(), peek_.c_str(), nullptr, MS_BIND, nullptr), 0)
          << std::strerror(errno);
      peeking_ = true;
    }
    const std::string out = Tool("dlpagent", {"usb", "guard", volume_});
    ASSERT_TRUE(ViewMountedAt(volume_)) << out << "\n" << GuardLog();
  }
  std::string Unguard() { return Tool("dlpagent", {"usb", "unguard", volume_}); }

  void TearDown() {
    if (!volume_.empty() && ViewMountedAt(volume_)) {
      Tool("dlpagent", {"usb", "unguard", volume_, "--detach"});
      ForceUnmountViews(volume_);
    }
    if (peeking_) {
      ::umount2(peek_.c_str(), MNT_DETACH);
      peeking_ = false;
    }
    if (host_ != nullptr) {
      host_->Stop();
      host_.reset();
    }
  }

  std::string Tool(const std::string& tool, const std::vector<std::string>& args) const {
    return RunTool(tree_, tool, args);
  }
  CommandRun Run(const std::vector<std::string>& args) const {
    return RunCommand(args, scratch_.path());
  }

  // A file outside the volume, to copy onto it.
  std::string Source(const std::string& name, const std::string& content) const {
    const std::string path = outside_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string InView(const std::string& name) const { return volume_ + "/" + name; }
  // The file as it really is on the volume, beneath the view.
  std::string OnVolume(const std::string& name) const { return peek_ + "/" + name; }
  bool ExistsOnVolume(const std::string& name) const {
    return std::filesystem::exists(OnVolume(name));
  }
  // Entries of the real volume folder `sub` (hidden ones too).
  std::vector<std::string> VolumeEntries(const std::string& sub = "") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(peek_ + "/" + sub, ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Whether every staged file is gone; waits up to 10 s, since the kernel tells the view that a
  // file was released only after close has returned.
  bool NothingStaged() const {
    for (int i = 0; i < 200 && !StagedFiles().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return StagedFiles().empty();
  }
  // Files still staged (the staging folder of every daemon of this tree).
  std::vector<std::string> StagedFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tree_.Path("var/usb/staging"), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) files.push_back(it->path().string());
    }
    return files;
  }

  // The incident record that names `destination` (or a path that starts with it), or "" (waits
  // up to 10 s: the report is written after the reply).
  std::string IncidentFor(const std::string& destination) const {
    for (int round = 0; round < 100; ++round) {
      std::istringstream in(Tool("dlpagent", {"incidents", "list"}));
      for (std::string line; std::getline(in, line);) {
        const std::string id = line.substr(0, line.find_first_of(" \t"));
        if (id.empty()) continue;
        const std::string record = Tool("dlpagent", {"incidents", "show", id});
        if (record.find(destination) != std::string::npos) return record;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  std::string GuardLog() const { return ReadFile(tree_.Path("var/log/usb-guard.log")); }
  const AgentTreeCopy& tree() const { return tree_; }
  const std::string& volume() const { return volume_; }
  const std::string& scratch() const { return scratch_.path(); }
  HostProcess* host() { return host_.get(); }

 private:
  AgentTreeCopy tree_;
  TempDir scratch_;
  std::string volume_;
  std::string peek_;
  std::string outside_;
  bool peeking_ = false;
  std::unique_ptr<HostProcess> host_;
};

// The value of field `name` of an incident record (a "single_string"), or "".
inline std::string IncidentString(const std::string& record, const std::string& name) {
  const size_t field = record.find("\"name\": \"" + name + "\"");
  if (field == std::string::npos) return "";
  const std::string key = "\"single_string\": \"";
  const size_t value = record.find(key, field);
  if (value == std::string::npos) return "";
  const size_t start = value + key.size();
  return record.substr(start, record.find('"', start) - start);
}

}  // namespace cg::testing

#endif  // CG_TESTS_GUARDS_USB_USBWORLD_H_

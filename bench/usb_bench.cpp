// usb_bench: what the guarded USB view costs a copy. A clean file of SIZE MiB (default 1024) is
// copied with cp into a folder directly (cp, then the file synced, as the guard syncs what it
// commits) and through a guarded view of the same folder (staging, the host's scan, the commit);
// the host's own time for the file (its scan) is measured apart, so that what the view itself
// costs shows; then SMALL files of 4 KiB (default 200) each way, for the time a guarded copy adds
// per file.
//
//   usb_bench AGENT_DIR [--size-mib N] [--small N]
//
// AGENT_DIR is an installed agent tree whose host runs with a policy loaded; needs root and FUSE.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int Run(const std::vector<std::string>& args, bool quiet = true) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Writes out what earlier steps left dirty, so that neither copy pays for the other's bytes.
// (The source stays in the page cache for both copies alike.)
void Settle() { ::sync(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: usb_bench AGENT_DIR [--size-mib N] [--small N]\n");
    return 2;
  }
  const std::string agent = argv[1];
  long sizeMib = 1024;
  int small = 200;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) sizeMib = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--small") == 0) small = int(std::strtol(argv[i + 1], nullptr, 10));
  }
  if (::geteuid() != 0 || sizeMib <= 0 || small <= 0) {
    std::fprintf(stderr, "usb_bench: needs root, a size and a count above 0\n");
    return 2;
  }
  std::string scratchText = (fs::temp_directory_path() / "cgusbbench.XXXXXX").string();
  if (::mkdtemp(scratchText.data()) == nullptr) return 1;
  const fs::path scratch = scratchText;
  const fs::path volume = scratch / "volume";
  const fs::path source = scratch / "source";
  fs::create_directories(volume);
  fs::create_directories(source);
  ::setenv("CG_AGENT_ROOT", agent.c_str(), 1);
  const std::string dlpagent = agent + "/bin/dlpagent";

  // Clean text, written in 1 MiB blocks.
  std::string block;
  while (block.size() < (1u << 20))
    block += "an ordinary line of clean text for the copy benchmark\n";
  block.resize(1u << 20);
  {
    std::ofstream out(source / "large.txt", std::ios::binary);
    for (long i = 0; i < sizeMib; ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  for (int i = 0; i < small; ++i) {
    std::ofstream(source / ("small" + std::to_string(i) + ".txt"), std::ios::binary)
        << block.substr(0, 4096);
  }

  Settle();
  auto start = Clock::now();
  Run({"cp", (source / "large.txt").string(), (volume / "direct.txt").string()});
  SyncFile((volume / "direct.txt").string());
  const double direct = Seconds(start);
  fs::remove(volume / "direct.txt");
  start = Clock::now();
  for (int i = 0; i < small; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    Run({"cp", (source / name).string(), (volume / name).string()});
    SyncFile((volume / name).string());
  }
  const double smallDirect = Seconds(start);
  for (int i = 0; i < small; ++i) fs::remove(volume / ("small" + std::to_string(i) + ".txt"));

  // The host's own time for the file (command 2 through cgctl): the scan a guarded copy waits for.
  start = Clock::now();
  Run({agent + "/bin/cgctl", "file-access", (source / "large.txt").string(), "--process", "cp"});
  const double scan = Seconds(start);

  if (Run({dlpagent, "usb", "guard", volume.string()}, false) != 0) {
    fs::remove_all(scratch);
    return 1;
  }
  Settle();
  start = Clock::now();
  const int guardedStatus =
      Run({"cp", (source / "large.txt").string(), (volume / "guarded.txt").string()});
  const double guarded = Seconds(start);
  start = Clock::now();
  int smallFailures = 0;
  for (int i = 0; i < small; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    smallFailures += Run({"cp", (source / name).string(), (volume / name).string()}) != 0;
  }
  const double smallGuarded = Seconds(start);
  Run({dlpagent, "usb", "unguard", volume.string()}, false);

  const double mib = double(sizeMib);
  std::printf("%ld MiB clean file, direct (cp, then synced):  %7.2f s  %8.1f MiB/s\n", sizeMib,
              direct, mib / direct);
  std::printf(
      "%ld MiB clean file, through the guard:          %7.2f s  %8.1f MiB/s  (%.0f %% of "
      "direct%s)\n",
      sizeMib, guarded, mib / guarded, 100.0 * direct / guarded,
      guardedStatus == 0 ? "" : "; THE COPY FAILED");
  std::printf(
      "of which the host's decision on the file (cgctl file-access): %.2f s; the guard "
      "without it: %.2f s, %.0f %% of direct\n",
      scan, guarded - scan, guarded > scan ? 100.0 * direct / (guarded - scan) : 0.0);
  std::printf(
      "%d small files of 4 KiB: direct %.2f ms each, guarded %.2f ms each, the guard adds "
      "%.2f ms per file%s\n",
      small, 1000.0 * smallDirect / small, 1000.0 * smallGuarded / small,
      1000.0 * (smallGuarded - smallDirect) / small,
      smallFailures == 0 ? "" : " (SOME COPIES FAILED)");
  fs::remove_all(scratch);
  return guardedStatus == 0 && smallFailures == 0 ? 0 : 1;
}

// The Debian package of this build: made with cpack, checked by lintian, installed with dpkg on
// this machine, its files where docs/package.md says, its units verified by systemd-analyze, the
// installed host serving, and removed again with its state kept until a purge.
//
// Installing touches the machine's own folders (/usr/lib/channelguard, /etc/channelguard, ...),
// so the test runs only as root, only when no other ChannelGuard package is installed, and holds
// a machine-wide lock while the package is on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "tests/system/HostProcess.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// dpkg looks up its helper programs in PATH, so the sbin folders have to be listed. LC_ALL keeps
// messages untranslated, which matters because Dpkg searches the error text for the word "lock".
const std::vector<std::string> kEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"};

// command[0] is the program's path and the rest become its arguments, so the list must hold at
// least one entry: begin() + 1 is undefined on an empty vector.
ToolRun RunCommand(const std::vector<std::string>& command, const TempDir& scratch,
                   std::vector<std::string> env = kEnv) {
  const std::vector<std::string> args(command.begin() + 1, command.end());
  return RunToolBinary(command[0], args, env, scratch);
}

// dpkg, waiting while another dpkg or apt holds its lock.
ToolRun Dpkg(const std::vector<std::string>& args, const TempDir& scratch) {
  std::vector<std::string> command = {"/usr/bin/dpkg"};
  command.insert(command.end(), args.begin(), args.end());
  ToolRun run;
  // At most 120 tries a second apart, about two minutes; after that the caller gets the last
  // failed run.
  for (int attempt = 0; attempt < 120; ++attempt) {
    run = RunCommand(command, scratch);
    // A failure whose error text does not mention a lock ends the loop at once, since waiting
    // would not cure it.
    if (run.status == 0 || run.err.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return run;
}

bool IsInstalled(const TempDir& scratch) {
  ToolRun query =
      RunCommand({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "channelguard"}, scratch);
  // Searched twice because "not-installed" also contains "installed": "install ok installed"
  // passes, "unknown ok not-installed" does not, and neither does "deinstall ok config-files", the
  // state that dpkg -r leaves.
  return query.status == 0 && query.out.find("installed") != std::string::npos &&
         query.out.find("not-installed") == std::string::npos;
}

// The machine-wide lock of this test.
class MachineLock {
 public:
  // A flock belongs to the open file, which forked children share. Without O_CLOEXEC the host
  // started by the test would go on holding the lock for as long as it ran.
  MachineLock()
      : fd_(open("/run/lock/channelguard-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

TEST(Package, BuildsPassesLintianInstallsServesAndKeepsItsStateWhenRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
  for (const char* tool : {"/usr/bin/cpack", "/usr/bin/lintian", "/usr/bin/systemd-analyze"}) {
    if (!fs::exists(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
  }
  TempDir scratch;
  // The order of declaration matters. Destructors run in reverse, so the purge at the end comes
  // first, still under this lock and with the scratch folder it needs.
  MachineLock lock;
  // Asked after the lock is taken; before it, the answer could describe a package that another run
  // of this test was about to remove.
  if (IsInstalled(scratch) || fs::exists("/usr/lib/channelguard")) {
    GTEST_SKIP()
        << "a ChannelGuard package is installed on this machine; the test does not replace it";
  }

  // Built from this build folder.
  const std::string out = scratch.Sub("package");
  ToolRun cpack = RunCommand({"/usr/bin/cpack", "-G", "DEB", "-B", out, "--config",
                              std::string(CG_BINARY_DIR) + "/CPackConfig.cmake"},
                             scratch);
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  // CG_VERSION is a string literal joined in at compile time: 1.2.3 would give
  // channelguard_1.2.3_amd64.deb.
  const std::string deb = out + "/channelguard_" CG_VERSION "_amd64.deb";
  ASSERT_TRUE(fs::exists(deb)) << cpack.out;

  ToolRun lintian = RunCommand({"/usr/bin/lintian", "--tag-display-limit", "0", deb}, scratch);
  // lintian starts its error lines with "E: ". Warnings, which start with "W: ", do not fail the
  // test.
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;

  ToolRun install = Dpkg({"-i", deb}, scratch);
  // Whatever fails below, the machine is left without the package.
  struct PurgeAtEnd {
    const TempDir& scratch;
    ~PurgeAtEnd() {
      // The second condition covers a package already removed with dpkg -r: it no longer counts as
      // installed, but its configuration remains until a purge.
      if (IsInstalled(scratch) || fs::exists("/etc/channelguard"))
        Dpkg({"--purge", "channelguard"}, scratch);
    }
  } purgeAtEnd{scratch};
  // Checked after purgeAtEnd exists, because a failed dpkg -i can leave the package unpacked or
  // half configured.
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // Its files where the documentation says.
  struct Place {
    const char* path;
    fs::file_type type;
  } places[] = {
      {"/usr/lib/channelguard/dlphostdata", fs::file_type::regular},
      {"/usr/lib/channelguard/ChannelGuard.so", fs::file_type::regular},
      {"/usr/lib/channelguard/bin/cgctl", fs::file_type::regular},
      {"/usr/lib/channelguard/conf", fs::file_type::symlink},
      {"/usr/lib/channelguard/dlpsdk/conf", fs::file_type::symlink},
      {"/usr/bin/cgctl", fs::file_type::symlink},
      {"/usr/bin/dlpagent", fs::file_type::symlink},
      {"/etc/channelguard/platform.conf", fs::file_type::regular},
      {"/etc/channelguard/agent.conf", fs::file_type::regular},
      {"/var/lib/channelguard", fs::file_type::directory},
      {"/var/lib/channelguard/engine", fs::file_type::directory},
      {"/var/log/channelguard", fs::file_type::directory},
      {"/lib/systemd/system/channelguard.service", fs::file_type::regular},
      {"/lib/systemd/system/channelguard-usb.service", fs::file_type::regular},
      {"/usr/lib/systemd/user/channelguard-notifier.service", fs::file_type::regular},
      {"/usr/lib/channelguard/bin/dlpusbview", fs::file_type::regular},
      {"/usr/share/doc/channelguard/copyright", fs::file_type::regular},
  };
  // symlink_status does not follow links, so a link is reported as a link and not as its target. A
  // missing path gives file_type::not_found, a failed expectation rather than an exception.
  for (const Place& p : places) {
    EXPECT_EQ(fs::symlink_status(p.path).type(), p.type) << p.path;
  }
  EXPECT_NE(ReadFile("/etc/channelguard/platform.conf").find("state_dir = /var/lib/channelguard"),
            std::string::npos);
  EXPECT_NE(ReadFile("/lib/systemd/system/channelguard.service")
                .find("ExecStart=/usr/lib/channelguard/dlphostdata"),
            std::string::npos);
  ToolRun conffiles =
      RunCommand({"/usr/bin/dpkg-query", "-W", "-f=${Conffiles}", "channelguard"}, scratch);
  EXPECT_NE(conffiles.out.find("/etc/channelguard/agent.conf"), std::string::npos) << conffiles.out;
  ToolRun version = RunCommand({"/usr/bin/cgctl", "--version"}, scratch);
  EXPECT_EQ(version.out, "cgctl " CG_VERSION "\n") << version.err;

  EXPECT_NE(ReadFile("/lib/systemd/system/channelguard-usb.service")
                .find("ExecStart=/usr/lib/channelguard/bin/dlpagent usb watch"),
            std::string::npos);
  // Every unit the package installed, as systemd reads it.
  const std::string userRuntime = scratch.Sub("user-runtime");
  fs::create_directory(userRuntime);
  std::vector<std::string> userEnv = kEnv;
  // The user manager's checks need a runtime folder, and kEnv names none.
  userEnv.push_back("XDG_RUNTIME_DIR=" + userRuntime);
  ToolRun listed = RunCommand({"/usr/bin/dpkg", "-L", "channelguard"}, scratch);
  std::set<std::string> verified;
  // Splits the listing into lines, with or without a final newline. For "a\nb" the first pass
  // takes "a" and sets at to 2; the second finds no newline, uses the size 3 as the end, takes "b"
  // and sets at to 4, which ends the loop.
  for (size_t at = 0; at < listed.out.size();) {
    size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string path = listed.out.substr(at, end - at);
    at = end + 1;
    if (!path.ends_with(".service")) continue;
    verified.insert(path);
    const bool user = path.starts_with("/usr/lib/systemd/user/");
    std::vector<std::string> command = {"/usr/bin/systemd-analyze", "verify"};
    if (user) command.push_back("--user");
    command.push_back(path);
    ToolRun verify = RunCommand(command, scratch, user ? userEnv : kEnv);
    EXPECT_EQ(verify.status, 0) << path << ": " << verify.out << verify.err;
    // Exit status 0 is not enough: systemd-analyze can print warnings about a unit and still
    // succeed.
    EXPECT_EQ(verify.err, "") << path;
  }
  // Guards the loop above, which would pass without checking anything if the listing held no
  // units.
  for (const char* unit : {"/lib/systemd/system/channelguard.service",
                           "/usr/lib/systemd/user/channelguard-notifier.service"}) {
    EXPECT_TRUE(verified.count(unit)) << unit << " was not among the package's files:\n"
                                      << listed.out;
  }

  // The installed host serves from the package's folders.
  if (!fs::exists("/run/channelguard/dlphostdata.sock")) {
    pid_t host = fork();
    if (host == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl("/usr/lib/channelguard/dlphostdata", "dlphostdata", static_cast<char*>(nullptr));
      // Reached when execl fails. _exit ends the child without running exit handlers or flushing
      // the output buffers it inherited from the test.
      _exit(127);
    }
    bool listening = false;
    // 500 waits of 20 ms give the host about ten seconds to create its socket.
    for (int i = 0; i < 500 && !listening; ++i) {
      listening = fs::exists("/run/channelguard/dlphostdata.sock");
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(listening);
    ToolRun print = RunCommand({"/usr/bin/cgctl", "print", "--text", "hello"}, scratch);
    EXPECT_EQ(print.status, 3) << print.out << print.err;  // no policy yet: unanswered
    kill(host, SIGTERM);
    int status = 0;
    waitpid(host, &status, 0);
    // A host killed outright by SIGTERM fails WIFEXITED; it has to handle the signal and exit with
    // 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists("/var/log/channelguard/ChannelGuard.log"));
    std::error_code ec;
    fs::remove_all("/run/channelguard", ec);
  }

  // dpkg -r takes the program and keeps the state, the logs and the configuration.
  std::ofstream("/var/lib/channelguard/spool-marker") << "kept";
  ToolRun remove = Dpkg({"-r", "channelguard"}, scratch);
  ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists("/usr/lib/channelguard"));
  EXPECT_FALSE(fs::exists("/usr/bin/cgctl"));
  // Comparing the content shows that the folder itself survived, not that an empty one was put
  // back.
  EXPECT_EQ(ReadFile("/var/lib/channelguard/spool-marker"), "kept");
  EXPECT_TRUE(fs::exists("/var/lib/channelguard/engine"));
  EXPECT_TRUE(fs::exists("/var/log/channelguard"));
  EXPECT_TRUE(fs::exists("/etc/channelguard/agent.conf"));

  // A purge takes them too, leaving the machine as it was.
  ToolRun purge = Dpkg({"--purge", "channelguard"}, scratch);
  EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
  // With these gone and the package purged, purgeAtEnd finds nothing left to do.
  for (const char* gone : {"/var/lib/channelguard", "/var/log/channelguard", "/etc/channelguard"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
}

}  // namespace
}  // namespace cg::testing

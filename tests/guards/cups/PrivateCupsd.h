// A private CUPS scheduler for one test: cupsd in the foreground with its own server root,
// request root, cache, state and log folders, listening only on a Unix socket in the test's
// folder, with file devices allowed. Its backend folder holds the guard's backend (a link to the
// agent tree's file, as an installation makes it) and links to the system's own backends; the
// test stops it when it ends.
//
// A raw queue sends a job of several documents through CUPS's "gziptoany" filter, which comes with
// the full print stack (Debian's cups package) rather than cups-daemon: the private filter folder
// has a pass-through of that name, so the job's documents reach the backend as CUPS sends them.
#ifndef CG_TESTS_GUARDS_CUPS_PRIVATECUPSD_H_
#define CG_TESTS_GUARDS_CUPS_PRIVATECUPSD_H_

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {

inline constexpr const char* kCupsd = "/usr/sbin/cupsd";

// Why a private cupsd cannot run here; "" when it can.
inline std::string CupsdUnavailable() {
  if (geteuid() != 0) return "cupsd runs backends as root only when it is started as root";
  if (access(kCupsd, X_OK) != 0) return "cupsd (Debian cups-daemon) is not installed";
  return "";
}

struct CupsJobState {
  int state = 0;        // IPP job-state: 3 pending, 4 held, 5 processing, 7 canceled, 9 completed
  std::string message;  // job-printer-state-message
};

class PrivateCupsd {
 public:
  PrivateCupsd() {
    namespace fs = std::filesystem;
    chmod(dir_.path().c_str(), 0755);  // filters run as lp and must reach the server folder
    for (const char* sub :
         {"root", "spool", "spool/tmp", "cache", "state", "log", "bin/backend", "bin/filter"}) {
      fs::create_directories(dir_.Sub(sub));
    }
    chmod(dir_.Sub("bin").c_str(), 0755);
    chmod(dir_.Sub("bin/backend").c_str(), 0755);
    chmod(dir_.Sub("bin/filter").c_str(), 0755);
    fs::create_directory_symlink("/usr/lib/cups/daemon", dir_.Sub("bin/daemon"));
    fs::create_directory_symlink("/usr/lib/cups/notifier", dir_.Sub("bin/notifier"));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups/backend", ec)) {
      fs::create_symlink(entry.path(), dir_.Sub("bin/backend/" + entry.path().filename().string()),
                         ec);
    }
    const std::string filter =
        dir_.Write("bin/filter/gziptoany", "#!/bin/sh\nexec cat \"${6:--}\"\n");
    chmod(filter.c_str(), 0755);

    socket_ = dir_.Sub("cups.sock");
    dir_.Write("root/cups-files.conf",
               "ServerRoot " + dir_.Sub("root") + "\nRequestRoot " + dir_.Sub("spool") +
                   "\nTempDir " + dir_.Sub("spool/tmp") + "\nCacheDir " + dir_.Sub("cache") +
                   "\nStateDir " + dir_.Sub("state") + "\nServerBin " + dir_.Sub("bin") +
                   "\nDataDir /usr/share/cups\nAccessLog " + dir_.Sub("log/access_log") +
                   "\nErrorLog " + dir_.Sub("log/error_log") + "\nPageLog " +
                   dir_.Sub("log/page_log") +
                   "\nFileDevice Yes\nUser lp\nGroup lp\nSystemGroup root\n");
    dir_.Write("root/cupsd.conf",
               "Listen " + socket_ +
                   "\nLogLevel debug\nWebInterface No\nBrowsing No\nDirtyCleanInterval 0\n"
                   "<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(dir_.Sub("log/cupsd.out").c_str(), "w", stderr);
      (void)f;
      execl(kCupsd, kCupsd, "-f", "-c", dir_.Sub("root/cupsd.conf").c_str(), "-s",
            dir_.Sub("root/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~PrivateCupsd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  bool Ready() const {
    http_t* http = Connect();
    if (http == nullptr) return false;
    httpClose(http);
    return true;
  }
  const std::string& socket() const { return socket_; }
  std::string BackendDir() const { return dir_.Sub("bin/backend"); }
  std::string ServerRoot() const { return dir_.Sub("root"); }
  std::string ErrorLog() const { return ReadFile(dir_.Sub("log/error_log")); }

  // Runs a CUPS client program (lp, lpadmin, lpstat) against this scheduler.
  ToolRun Client(const std::string& program, const std::vector<std::string>& args) const {
    return RunToolBinary(program, args, {"CUPS_SERVER=" + socket_, "PATH=/usr/bin:/usr/sbin:/bin"},
                         dir_);
  }

  // Submits `files` to `queue` with `title`; answers the job id, or 0 when lp refused.
  int Print(const std::string& queue, const std::string& title,
            const std::vector<std::string>& files) const {
    std::vector<std::string> args{"-d", queue, "-t", title};
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun run = Client("/usr/bin/lp", args);
    const std::string marker = "request id is " + queue + "-";
    const size_t at = run.out.find(marker);
    return at == std::string::npos ? 0 : std::atoi(run.out.c_str() + at + marker.size());
  }

  CupsJobState Job(int id) const {
    CupsJobState job;
    http_t* http = Connect();
    if (http == nullptr) return job;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
      if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        job.state = ippGetInteger(a, 0);
      if (ipp_attribute_t* a =
              ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT)) {
        job.message = ippGetString(a, 0, nullptr);
      }
      ippDelete(response);
    }
    httpClose(http);
    return job;
  }

  // Waits until job `id` is in one of `states` (up to 30 s); answers the last state seen.
  CupsJobState WaitForJob(int id, std::vector<int> states) const {
    CupsJobState job;
    for (int i = 0; i < 1500; ++i) {
      job = Job(id);
      for (int s : states) {
        if (job.state == s) return job;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return job;
  }

 private:
  http_t* Connect() const {
    return httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                        2000, nullptr);
  }

  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace cg::testing

#endif  // CG_TESTS_GUARDS_CUPS_PRIVATECUPSD_H_

/*
 * Delivers a job's data to the device behind a queue and answers with a CUPS backend status.
 * SendToRealDevice picks the way by the URI: a file URI goes to WriteFileDevice, which copies the
 * bytes itself, and another scheme goes to RunBackend, which starts the matching CUPS program as a
 * child and waits for it. Both follow JobData on where the bytes come from and how often they are
 * printed. Settings from cups-files.conf decide whether files may be written and which account the
 * child gets.
 */
#include "guards/cups/RealDevice.h"

#include <cups/backend.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "guards/cups/DeviceUri.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"

namespace cg::cups_guard {
namespace {

// The value of directive `name` in cups-files.conf ("Name value" lines); "" when absent.
std::string CupsFilesValue(const CupsFolders& folders, const std::string& name) {
  std::ifstream in(cg::platform::JoinPath(folders.serverRoot, "cups-files.conf"));
  std::string line, value;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    // The loop does not stop at a match, so the last line with the directive wins; names are
    // compared without regard to case.
    if (words >> key && strcasecmp(key.c_str(), name.c_str()) == 0) words >> value;
  }
  return value;
}

bool FileDevicesAllowed(const CupsFolders& folders) {
  const std::string v = CupsFilesValue(folders, "FileDevice");
  return strcasecmp(v.c_str(), "yes") == 0 || strcasecmp(v.c_str(), "on") == 0 ||
         strcasecmp(v.c_str(), "true") == 0;
}

bool CopyInto(int from, int to) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(from, buffer, sizeof(buffer));
    // A read interrupted by a signal has lost nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!cg::platform::WriteAll(to, {buffer, static_cast<size_t>(n)})) return false;
  }
}

int WriteFileDevice(const std::string& path, const std::string& dataFile, int copies,
                    const CupsFolders& folders, std::string* error) {
  // Checked before the open below, which would already create or empty the file.
  if (path != "/dev/null" && !FileDevicesAllowed(folders)) {
    *error = "file devices are not allowed (FileDevice is not Yes in cups-files.conf)";
    return CUPS_BACKEND_STOP;
  }
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return CUPS_BACKEND_FAILED;
  }
  bool ok = true;
  // Standard input can be read through just once, so `copies` plays no part here.
  if (dataFile.empty()) {
    ok = CopyInto(STDIN_FILENO, out);
  } else {
    for (int i = 0; i < copies && ok; ++i) {
      // Opened anew for each copy, so that each one is read from the first byte.
      const int in = ::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
      ok = in >= 0 && CopyInto(in, out);
      if (in >= 0) ::close(in);
    }
  }
  // Some file systems report a failed write at close, so its result counts as part of the writing.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    *error = "cannot write the job to " + path + ": " + std::strerror(errno);
    return CUPS_BACKEND_FAILED;
  }
  return CUPS_BACKEND_OK;
}

// Drops to CUPS's filter account; false when that fails (the child then does not run).
bool DropToFilterAccount(const CupsFolders& folders) {
  std::string user = CupsFilesValue(folders, "User");
  std::string groupName = CupsFilesValue(folders, "Group");
  if (user.empty()) user = "lp";
  if (groupName.empty()) groupName = "lp";
  const passwd* pw = ::getpwnam(user.c_str());
  const struct group* gr = ::getgrnam(groupName.c_str());
  if (pw == nullptr || gr == nullptr) return false;
  const gid_t gid = gr->gr_gid;
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // setgroups also replaces the supplementary groups inherited from the parent.
  return ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(pw->pw_uid) == 0;
}

int RunBackend(const PrintJob& job, const std::string& realUri, const JobData& data,
               const CupsFolders& folders, std::string* error) {
  const std::string scheme = UriScheme(realUri);
  const std::string backend =
      cg::platform::JoinPath(cg::platform::JoinPath(folders.serverBin, "backend"), scheme);
  struct stat st {};
  if (::stat(backend.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "no CUPS backend for '" + scheme + "' (" + backend + ")";
    return CUPS_BACKEND_STOP;
  }
  // A mode of 0700 or 0500 gives group and others nothing, so the backend keeps root; 0755 makes
  // it run under the filter account.
  const bool asRoot = (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  std::vector<std::string> args{UriWithoutCredentials(realUri),
                                std::to_string(job.id),
                                job.user,
                                job.title,
                                std::to_string(data.inputCopy ? 1 : data.copies),
                                job.options};
  // Without a file argument a backend reads its standard input, which is the job's own or, for a
  // private copy, the one set up in the child.
  if (!data.file.empty() && !data.inputCopy) args.push_back(data.file);
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, so `args` must not change from here until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot start the backend: ") + std::strerror(errno);
    return CUPS_BACKEND_FAILED;
  }
  if (pid == 0) {
    // Set in the child alone, so this process keeps its own DEVICE_URI.
    if (::setenv("DEVICE_URI", realUri.c_str(), 1) != 0) _exit(CUPS_BACKEND_FAILED);
    if (data.inputCopy) {  // opened while still root
      const int in = ::open(data.file.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) _exit(CUPS_BACKEND_FAILED);
      ::close(in);
    }
    if (!asRoot && ::geteuid() == 0 && !DropToFilterAccount(folders)) _exit(CUPS_BACKEND_FAILED);
    ::execv(backend.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be written twice.
    _exit(CUPS_BACKEND_FAILED);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("lost the backend: ") + std::strerror(errno);
      return CUPS_BACKEND_FAILED;
    }
  }
  // The backend's own exit status goes back to CUPS unchanged, so a request to retry, hold or stop
  // keeps its meaning.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = backend + " ended by signal " + std::to_string(WTERMSIG(status));
  return CUPS_BACKEND_FAILED;
}

}  // namespace

int SendToRealDevice(const PrintJob& job, const std::string& realUri, const JobData& data,
                     const CupsFolders& folders, std::string* error) {
  if (auto path = FileUriPath(realUri)) {
    return WriteFileDevice(*path, data.file, data.inputCopy ? 1 : data.copies, folders, error);
  }
  // A file URI without a usable path stops here, since RunBackend would look for a backend program
  // called "file".
  if (UriScheme(realUri) == "file") {
    *error = "the file device '" + realUri + "' names no local absolute path";
    return CUPS_BACKEND_STOP;
  }
  return RunBackend(job, realUri, data, folders, error);
}

}  // namespace cg::cups_guard

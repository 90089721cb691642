// channelguard: the CUPS backend of guarded queues (device URI "channelguard:" + the real URI).
// It decides a job on the documents the application submitted, asking the host with print
// command 1 for each, before a byte reaches the printer: any blocked document cancels the job, a
// job that passes goes to the real device unchanged. See docs/print-guard.md.
//
// CUPS reads the lines this writes on standard error: "ERROR:", "WARNING:", "INFO:" set the
// job's and the printer's state message, "DEBUG:" goes to CUPS's log.
#include <cups/backend.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "guards/cups/DeviceUri.h"
#include "guards/cups/HostPrintCheck.h"
#include "guards/cups/JobDocuments.h"
#include "guards/cups/NoticeWatch.h"
#include "guards/cups/PrintGuardSettings.h"
#include "guards/cups/PrintJob.h"
#include "guards/cups/RealDevice.h"
#include "guards/cups/SavedDeviceUris.h"
#include "rpcclient/cg_rpc_client.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/Session.h"

namespace {

using namespace cg::cups_guard;

// How long a block waits for the host's notice to appear in its log.
constexpr std::chrono::milliseconds kNoticeWait{2000};

void Status(const char* prefix, std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (text.size() > 2000) text.resize(2000);
  std::fprintf(stderr, "%s: %s\n", prefix, text.c_str());
  std::fflush(stderr);
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// The agent tree this backend belongs to (DIR/lib/cups/backend/channelguard -> DIR), unless the
// environment names one. A link to it (CUPS's backend folder) resolves to the tree's file.
void UseOwnTree() {
  const char* root = std::getenv("CG_AGENT_ROOT");
  if (root != nullptr && *root != '\0') return;
  std::string tree = cg::platform::HostExecutablePath();
  for (int i = 0; i < 4; ++i) tree = cg::platform::DirName(tree);
  if (!tree.empty()) ::setenv("CG_AGENT_ROOT", tree.c_str(), 1);
}

// A private copy of standard input in `folder` (the job's data when CUPS keeps no documents for
// it); "" on failure.
std::string SpoolStandardInput(const std::string& folder) {
  std::string path = cg::platform::JoinPath(folder, "channelguard-job-XXXXXX");
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  char buffer[65536];
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    ok = ::write(fd, buffer, static_cast<size_t>(n)) == n;
  }
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

// What a job gets when the host gave no answer for one of its documents.
int Unanswered(WhenUnreachable setting, const std::string& why, bool* printUnchecked) {
  switch (setting) {
    case WhenUnreachable::kCancel:
      Status("ERROR",
             "ChannelGuard did not answer for this job (" + why + "); the job is cancelled");
      return CUPS_BACKEND_CANCEL;
    case WhenUnreachable::kPass:
      Status("WARNING",
             "ChannelGuard did not answer for this job (" + why + "); it prints unchecked");
      *printUnchecked = true;
      return CUPS_BACKEND_OK;
    case WhenUnreachable::kHold: break;
  }
  Status("ERROR", "ChannelGuard did not answer for this job (" + why +
                      "); the job is held until it is released");
  return CUPS_BACKEND_HOLD;
}

int RunJob(const std::vector<std::string>& args) {
  cg::Result<PrintJob> parsed =
      ParsePrintJob(args, std::getenv("DEVICE_URI"), std::getenv("PRINTER"));
  if (!parsed.ok()) {
    Status("ERROR", "channelguard: " + parsed.status().message());
    return CUPS_BACKEND_FAILED;
  }
  const PrintJob job = std::move(*parsed);
  auto realUri = RealDeviceUri(job.deviceUri);
  if (!realUri) {
    Status("ERROR", "channelguard: the device URI '" + UriWithoutCredentials(job.deviceUri) +
                        "' is not channelguard: followed by the real device's URI");
    return CUPS_BACKEND_STOP;
  }

  const auto& config = cg::platform::Config();
  // A real URI with credentials is kept apart from the one CUPS shows (dlpagent print guard).
  if (auto whole = SavedDeviceUris(cg::platform::JoinPath(config.stateDir, "print-guard"))
                       .Find(job.queue, *realUri)) {
    realUri = std::move(whole);
  }
  std::vector<std::string> warnings;
  const PrintGuardSettings settings = LoadPrintGuardSettings(
      cg::platform::JoinPath(config.agentRoot, "conf/agent.conf"), &warnings);
  for (const auto& w : warnings) Status("WARNING", "channelguard: " + w);

  // The data that goes to the printer: the file CUPS named, or standard input.
  JobData data{job.file, job.copies, false};
  std::string stdinCopy;
  std::vector<std::string> documents =
      OriginalDocuments(EnvOr("CUPS_REQUESTROOT", "/var/spool/cups"), job.id);
  if (documents.empty()) {
    if (data.file.empty()) {
      stdinCopy = SpoolStandardInput(EnvOr("TMPDIR", "/tmp"));
      if (stdinCopy.empty()) {
        Status("ERROR", "channelguard: cannot keep the job's data for its check; the job is held");
        return CUPS_BACKEND_HOLD;
      }
      data = {stdinCopy, 1, true};  // standard input already holds every copy
    }
    documents.push_back(data.file);
  }
  struct RemoveCopy {
    const std::string& path;
    ~RemoveCopy() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } removeCopy{stdinCopy};

  const std::string socket =
      EnvOr(CG_RPC_SOCKET_ENV,
            cg::platform::JoinPath(config.runtimeDir, CG_RPC_SOCKET_FILE_NAME).c_str());
  HostPrintCheck host(socket, cg::platform::CallingSessionId());
  bool printUnchecked = false;
  for (size_t i = 0; i < documents.size() && !printUnchecked; ++i) {
    Status("INFO", "ChannelGuard is checking document " + std::to_string(i + 1) + " of " +
                       std::to_string(documents.size()));
    NoticeWatch notices(cg::platform::JoinPath(config.logDir, "notices.log"));
    const DocumentCheck check = host.Check(
        PrintRequestJson(job, documents[i], *realUri, static_cast<int64_t>(std::time(nullptr))));
    if (check.answer == HostAnswer::kBlock) {
      const auto notice = notices.NewNotice(kNoticeWait);
      Status("ERROR", notice ? *notice
                             : "ChannelGuard blocked this job: document " + std::to_string(i + 1) +
                                   " may not be printed");
      return CUPS_BACKEND_CANCEL;
    }
    if (check.answer == HostAnswer::kNoAnswer) {
      const int status = Unanswered(settings.unreachable, check.why, &printUnchecked);
      if (!printUnchecked) return status;
    }
  }

  Status("INFO", "ChannelGuard passed the job; sending it to " + UriWithoutCredentials(*realUri));
  std::string error;
  const int status = SendToRealDevice(
      job, *realUri, data,
      {EnvOr("CUPS_SERVERBIN", "/usr/lib/cups"), EnvOr("CUPS_SERVERROOT", "/etc/cups")}, &error);
  if (!error.empty()) Status("ERROR", "channelguard: " + error);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments CUPS asks which devices the backend finds: a wrapper finds none itself.
  if (argc == 1) return CUPS_BACKEND_OK;
  UseOwnTree();
  return RunJob(std::vector<std::string>(argv + 1, argv + argc));
}

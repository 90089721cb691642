// cgctl: sends one numbered command to the host over the local RPC, as a hook would, and prints
// the answer. See docs/cgctl.md.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "rpcclient/cg_rpc_client.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/Session.h"
#include "tools/cgctl/CommandLine.h"
#include "tools/cgctl/HostLog.h"
#include "tools/cgctl/PolicyOutcome.h"
#include "tools/cgctl/ReplyText.h"
#include "tools/common/ExplanationText.h"

namespace {

using namespace cg::cgctl;

// The result AnswerJson is given for a call that was never made because a file cannot be read.
constexpr int kFileNotReadResult = -1;

// The tree cgctl belongs to (DIR/bin/cgctl -> DIR), unless the environment names one.
void UseOwnTreeByDefault() {
  const char* root = std::getenv("CG_AGENT_ROOT");
  if (root != nullptr && *root != '\0') return;
  const std::string tree =
      cg::platform::DirName(cg::platform::DirName(cg::platform::HostExecutablePath()));
  if (!tree.empty()) ::setenv("CG_AGENT_ROOT", tree.c_str(), 1);
}

// --explain: the incident spool of the tree, where the courier keeps the engine's explanation
// beside each incident log. The host writes the incident before it answers, so the incidents
// that appear during the call are the call's.
std::string SpoolFolder() {
  return cg::platform::JoinPath(cg::platform::Config().stateDir, "spool/incidents");
}

bool ListSpool(std::vector<std::string>* ids, std::string* why) {
  const std::string folder = SpoolFolder();
  if (DIR* dir = ::opendir(folder.c_str())) {
    ::closedir(dir);
  } else if (errno != ENOENT) {
    *why = "cannot read the incident spool " + folder + ": " + std::strerror(errno) +
           " (--explain reads it as the host's account or root)";
    return false;
  }
  *ids = reportcourier::CIncidentSpool(folder).List();
  return true;
}

// Prints the explanation of the newest incident that is not in `before` (as lines, or with `json`
// as its JSON text on one line); answers false (with a line on stderr) when there is none.
bool PrintExplanation(const std::vector<std::string>& before, bool json) {
  std::fflush(stdout);  // the answer first, also when the reason below goes to stderr
  std::vector<std::string> after;
  std::string why;
  if (!ListSpool(&after, &why)) {
    std::fprintf(stderr, "cgctl: %s\n", why.c_str());
    return false;
  }
  reportcourier::CIncidentSpool spool(SpoolFolder());
  for (auto it = after.rbegin(); it != after.rend(); ++it) {
    if (std::find(before.begin(), before.end(), *it) != before.end()) continue;
    cg::Result<std::string> kept = spool.ReadExplanation(*it);
    if (!kept.ok()) continue;
    const std::string& explanation = *kept;
    if (json) {
      std::printf("%s\n", explanation.c_str());  // the explanation itself, one JSON line
    } else {
      std::printf("explanation (incident %s):\n%s", it->c_str(),
                  cg::ExplanationText(explanation, "  ").c_str());
    }
    return true;
  }
  std::fprintf(stderr,
               "cgctl: the call left no incident with an explanation (a decision without a hit, or "
               "one whose rules report nothing, leaves none)\n");
  return false;
}

// The first named file this account cannot open for reading, with the reason; nothing when all
// can be read. The host reads them as the caller, so what cgctl cannot read it will not scan.
bool AllFilesReadable(const std::vector<std::string>& files, std::string* why) {
  for (const std::string& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      *why = "cannot read " + path + ": " + std::strerror(fd < 0 ? errno : EISDIR);
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cg::cgctl::CommandContext context;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    context.currentDirectory = cwd;
    std::free(cwd);
  }
  context.now = static_cast<int64_t>(std::time(nullptr));

  cg::cgctl::CgctlOptions options;
  std::string error;
  if (!cg::cgctl::ParseCommandLine(args, context, &options, &error)) {
    if (options.fileError) {
      std::fprintf(stderr, "cgctl: %s\n", error.c_str());
      return kExitFileError;
    }
    std::fprintf(stderr, "cgctl: %s (try 'cgctl --help')\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(cg::cgctl::UsageText(), stdout);
    return kExitPass;
  }
  if (options.version) {
    std::printf("cgctl %s\n", CG_VERSION);
    return kExitPass;
  }
  if (!AllFilesReadable(options.call.namedFiles, &error)) {
    std::fprintf(stderr, "cgctl: %s\n", error.c_str());
    if (options.jsonOutput) {
      std::printf("%s\n", AnswerJson(options.call, kFileNotReadResult, error, "", 0).c_str());
    }
    return kExitFileError;
  }

  UseOwnTreeByDefault();
  std::string socketPath = options.socketPath;
  if (socketPath.empty()) {
    const char* env = std::getenv(CG_RPC_SOCKET_ENV);
    socketPath =
        env != nullptr && *env != '\0'
            ? std::string(env)
            : cg::platform::JoinPath(cg::platform::Config().runtimeDir, CG_RPC_SOCKET_FILE_NAME);
  }
  std::string objectUuid = options.objectUuid;
  if (objectUuid.empty()) {
    char text[64];
    const uint32_t session = options.session.value_or(cg::platform::CallingSessionId());
    if (!cg_rpc_session_object_uuid(session, text, sizeof(text))) {
      std::fprintf(stderr, "cgctl: session %u has no valid object UUID (%s) (try 'cgctl --help')\n",
                   session, text);
      return kExitUsage;
    }
    objectUuid = text;
  }

  int createError = 0;
  cg_rpc_client* client =
      cg_rpc_client_create(socketPath.c_str(), objectUuid.c_str(), options.timeoutMs, &createError);
  if (client == nullptr) {
    std::fprintf(stderr, "cgctl: cannot use socket path %s: %s\n", socketPath.c_str(),
                 cg_rpc_error_text(createError));
    return kExitUsage;
  }

  std::vector<std::string> incidentsBefore;
  if (options.explain) {
    std::string why;
    if (!ListSpool(&incidentsBefore, &why)) {
      std::fprintf(stderr, "cgctl: %s\n", why.c_str());
      return kExitUsage;
    }
  }

  const cg::cgctl::CgctlCall& call = options.call;
  const HostLogWatch hostLog(
      cg::platform::JoinPath(cg::platform::Config().logDir, "ChannelGuard.log"));
  std::string reply(call.replySize, static_cast<char>(cg::cgctl::kReplyPrefill));
  uint32_t replyLength = call.replySize;
  const int result =
      call.oneway
          ? cg_rpc_command2(client, call.command, call.first.data(),
                            static_cast<uint32_t>(call.first.size()), call.second.data(),
                            static_cast<uint32_t>(call.second.size()))
          : cg_rpc_command1(client, call.command, call.first.data(),
                            static_cast<uint32_t>(call.first.size()), call.second.data(),
                            static_cast<uint32_t>(call.second.size()), reply.data(), &replyLength);
  cg_rpc_client_destroy(client);

  if (result == CG_RPC_OK && call.command == 10001 && !call.oneway) {
    // The host never answers a push in its reply; it writes the outcome to its policy status
    // file before the call returns.
    const PolicyOutcome outcome = FindPolicyOutcome(
        call.first, cg::platform::JoinPath(cg::platform::Config().stateDir, "policy"));
    if (outcome.kind == PolicyOutcome::Kind::kUnknown) {
      std::fprintf(stderr, "cgctl: %s\n", outcome.text.c_str());
      return kExitCallFailed;
    }
    std::printf("%s\n", outcome.text.c_str());
    return outcome.kind == PolicyOutcome::Kind::kLoaded ? kExitPass : kExitPolicyRefused;
  }
  if (result == CG_RPC_OK) {
    const std::string out = options.jsonOutput ? AnswerJson(call, result, "", reply, replyLength,
                                                            hostLog.NotScannedReason(call.command))
                                               : AnswerText(call, reply, replyLength);
    std::printf("%s\n", out.c_str());
    if (options.explain && !call.oneway) PrintExplanation(incidentsBefore, options.jsonOutput);
    return AnswerExitStatus(call, reply, replyLength);
  }
  std::string message;
  int status;
  if (result == CG_RPC_ERR_UNREACHABLE) {
    message = "cannot reach the host at " + socketPath + " (is dlphostdata running?)";
    status = kExitUnreachable;
  } else if (result > 0) {
    message = cg_rpc_error_text(result);  // "refused by the host: ... (status)"
    status = kExitRefused;
  } else {
    message = std::string("the call failed: ") + cg_rpc_error_text(result);
    status = kExitCallFailed;
  }
  std::fprintf(stderr, "cgctl: %s\n", message.c_str());
  if (options.jsonOutput) {
    std::printf("%s\n", cg::cgctl::AnswerJson(call, result, message, reply, replyLength).c_str());
  }
  return status;
}

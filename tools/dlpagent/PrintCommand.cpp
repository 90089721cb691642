// dlpagent print: guarded print queues. A guarded queue's device is "channelguard:" followed by
// its real device URI, so CUPS runs the guard's backend (DIR/lib/cups/backend/channelguard) for
// every job. The real URI stays inside the guarded one; one with credentials goes in without
// them (CUPS shows a guarded URI to every account whole) and is kept whole in STATE/print-guard/.
//
//   dlpagent print install [--backend-dir DIR]  links the guard's backend into CUPS's backend
//                                              folder (default /usr/lib/cups/backend)
//   dlpagent print guard QUEUE                 the queue's device becomes channelguard:REAL
//   dlpagent print unguard QUEUE               the queue's real device back, exactly as it was
//   dlpagent print list [--json]               every queue, whether it is guarded, its device
//
// The scheduler is $CUPS_SERVER's, else the system's; changing a queue needs its admin rights
// (root). Device URIs are printed without their credentials.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guards/cups/CupsQueues.h"
#include "guards/cups/DeviceUri.h"
#include "guards/cups/SavedDeviceUris.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

using namespace cg::cups_guard;

constexpr const char* kGroup = "print";
constexpr const char* kSystemBackendDir = "/usr/lib/cups/backend";

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent print install [--backend-dir DIR]\n"
               "       dlpagent print guard QUEUE\n"
               "       dlpagent print unguard QUEUE\n"
               "       dlpagent print list [--json]\n"
               "install links the guard's backend into CUPS's backend folder (default %s);\n"
               "guard makes every job of QUEUE pass ChannelGuard first (its device becomes\n"
               "channelguard:REAL-URI); unguard gives the queue its real device back exactly;\n"
               "list prints one line per queue: name, guarded or unguarded, the real device.\n"
               "The scheduler is $CUPS_SERVER's, else the system's; guard and unguard need root.\n",
               kSystemBackendDir);
}

std::string ServerRoot() {
  const char* root = std::getenv("CUPS_SERVERROOT");
  return root != nullptr && *root != '\0' ? root : "/etc/cups";
}

SavedDeviceUris SavedUris() {
  AgentRoot();  // sets $CG_AGENT_ROOT for the platform layer's folders
  return SavedDeviceUris(platform::JoinPath(platform::Config().stateDir, "print-guard"));
}

std::string BackendInTree() {
  return platform::JoinPath(AgentRoot(), "lib/cups/backend/channelguard");
}

int Install(const Args& args) {
  std::string folder = kSystemBackendDir;
  if (args.size() == 2 && args[0] == "--backend-dir") {
    folder = args[1];
  } else if (!args.empty()) {
    return UsageError(kGroup, "install takes only --backend-dir DIR");
  }
  const std::string backend = BackendInTree();
  struct stat st {};
  if (::stat(backend.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure(kGroup, "the agent tree has no backend at " + backend);
  }
  if ((st.st_mode & 07777) != 0700 || st.st_uid != 0) {
    return Failure(kGroup,
                   backend + " must be owned by root with mode 0700 (CUPS then runs it as root)");
  }
  const std::string link = platform::JoinPath(folder, "channelguard");
  struct stat existing {};
  if (::lstat(link.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode))
      return Failure(kGroup, link + " exists and is not a link; left alone");
    if (::unlink(link.c_str()) != 0)
      return Failure(kGroup, "cannot replace " + link + ": " + std::strerror(errno));
  }
  if (::symlink(backend.c_str(), link.c_str()) != 0) {
    return Failure(kGroup, "cannot link " + link + ": " + std::strerror(errno));
  }
  std::printf("%s -> %s\n", link.c_str(), backend.c_str());
  return kDone;
}

int Guard(const std::string& queue) {
  const Result<std::string> configured = QueueDeviceUri(queue, ServerRoot());
  if (!configured.ok()) return Failure(kGroup, configured.status().message());
  const std::string& uri = *configured;
  if (RealDeviceUri(uri)) return Failure(kGroup, queue + " is guarded already");
  if (UriScheme(uri).empty()) return Failure(kGroup, queue + " has no device URI to guard");
  // A password in the URI stays out of the guarded one, which CUPS shows to every account.
  const std::string shown = UriWithoutCredentials(uri);
  const SavedDeviceUris saved = SavedUris();
  if (shown != uri) {
    if (const Status kept = saved.Save(queue, uri); !kept.ok())
      return Failure(kGroup, kept.message());
  }
  if (const Status set = SetQueueDeviceUri(queue, GuardedDeviceUri(shown)); !set.ok()) {
    if (shown != uri) saved.Forget(queue);
    return Failure(kGroup, "cannot guard " + queue + ": " + set.message() +
                               " (is the backend installed? dlpagent print install)");
  }
  if (shown == uri) saved.Forget(queue);
  std::printf("%s guarded: %s\n", queue.c_str(), UriWithoutCredentials(uri).c_str());
  return kDone;
}

int Unguard(const std::string& queue) {
  const Result<std::string> uri = QueueDeviceUri(queue, ServerRoot());
  if (!uri.ok()) return Failure(kGroup, uri.status().message());
  const auto real = RealDeviceUri(*uri);
  if (!real) return Failure(kGroup, queue + " is not guarded");
  const SavedDeviceUris saved = SavedUris();
  const std::string restored = saved.Find(queue, *real).value_or(*real);
  if (const Status set = SetQueueDeviceUri(queue, restored); !set.ok()) {
    return Failure(kGroup, "cannot unguard " + queue + ": " + set.message());
  }
  saved.Forget(queue);
  std::printf("%s unguarded: %s\n", queue.c_str(), UriWithoutCredentials(*real).c_str());
  return kDone;
}

int List(bool json) {
  const Result<std::vector<CupsQueue>> listed = ListQueues();
  if (!listed.ok()) return Failure(kGroup, "cannot list the queues: " + listed.status().message());
  const std::vector<CupsQueue>& queues = *listed;
  JsonOut out;
  if (json) out.StartArray();
  for (const auto& q : queues) {
    const auto real = RealDeviceUri(q.deviceUri);
    const std::string device = UriWithoutCredentials(real ? *real : q.deviceUri);
    if (json) {
      out.StartObject();
      out.Field("queue", q.name);
      out.Field("guarded", real.has_value());
      out.Field("device_uri", device);
      out.EndObject();
    } else {
      std::printf("%s %s %s\n", q.name.c_str(), real ? "guarded" : "unguarded", device.c_str());
    }
  }
  if (json) {
    out.EndArray();
    return out.Print();
  }
  return kDone;
}

}  // namespace

int RunPrint(const Args& args) {
  static const CommandGroup group{kGroup, &Usage, JsonRefusal::kCommandTakesNone};
  const Subcommand commands[] = {
      {"list", 0, 0, true, [](const Invocation& call) { return List(call.json); }},
      {"install", 0, kAnyCount, false, [](const Invocation& call) { return Install(call.Rest()); }},
      {"guard", 1, 1, false, [](const Invocation& call) { return Guard(call.args[1]); }},
      {"unguard", 1, 1, false, [](const Invocation& call) { return Unguard(call.args[1]); }},
  };
  return RunGroup(group, commands, args);
}

}  // namespace cg::dlpagent

// dlpagent usb: the guarded view of removable volumes. `guard` puts a view over a volume's folder
// (a dlpusbview daemon), `unguard` takes it away, `list` shows the views, `watch` guards every
// removable volume as it is mounted (the channelguard-usb service runs it).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guards/usbmounts/GuardControl.h"
#include "guards/usbmounts/MountTable.h"
#include "guards/usbmounts/UsbSettings.h"
#include "guards/usbmounts/VolumeWatcher.h"
#include "platform/Paths.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

void UsbUsage(FILE* out) {
  std::fprintf(
      out,
      "usage:\n"
      "  dlpagent usb guard FOLDER        put the guarded view over a volume's folder\n"
      "  dlpagent usb unguard FOLDER [--detach]\n"
      "                                   take the view away; the volume stays as it was\n"
      "  dlpagent usb list [--json]       the guarded folders: folder, daemon pid, volume\n"
      "  dlpagent usb watch               guard every volume mounted below the mount\n"
      "                                   roots ([usb] mount_roots), until stopped\n"
      "\n"
      "Files written through a view reach the volume only when the host passes them.\n"
      "Guarding and unguarding need root. See docs/usb-guard.md.\n");
}

// The view daemon is expected in the same folder as the executable that HostExecutablePath names.
std::string DaemonPath() {
  return platform::JoinPath(platform::DirName(platform::HostExecutablePath()), "dlpusbview");
}

// Creates the log folder as a side effect. Guard and Watch call it after their root check; list
// and unguard do not call it, so they leave the file system alone here.
std::string GuardLog(const usb::UsbSettings& settings) {
  platform::MakeDirs(settings.logDir, 0755);
  return platform::JoinPath(settings.logDir, "usb-guard.log");
}

// True when the effective user is root, so callers refuse when it answers false.
bool NeedRoot() { return ::geteuid() == 0; }
constexpr const char* kNeedRoot = "guarding and unguarding volumes needs root";

// Turns a guard or unguard outcome into the exit status: a success message goes to stdout, a
// failure is reported under the "usb" group.
int Report(const usb::GuardOutcome& outcome) {
  if (!outcome.ok) return Failure("usb", outcome.message);
  std::printf("%s\n", outcome.message.c_str());
  return kDone;
}

// The mount table is read once and searched for each view. Text rows are printed as they are
// found, while JSON is collected and printed at the end.
int List(bool json) {
  const std::vector<usb::MountEntry> table = usb::ReadMountTable();
  JsonOut out;
  if (json) out.StartArray();
  for (const usb::MountEntry& view : usb::GuardedViews()) {
    std::string volume;
    for (const usb::MountEntry& entry : table) {
      // A view mounted over a volume has that volume's mount as its parent, at the same mount
      // point. If the parent is mounted elsewhere, as when the view covers a folder inside a
      // larger file system, nothing matches and the volume stays empty: "-" in the text, "" in the
      // JSON.
      if (entry.id == view.parentId && entry.mountPoint == view.mountPoint) {
        volume = entry.source + " (" + entry.fsType + ")";
      }
    }
    if (json) {
      out.StartObject();
      out.Field("folder", view.mountPoint);
      out.Field("pid", int64_t(usb::ViewDaemonPid(view)));
      out.Field("volume", volume);
      out.EndObject();
    } else {
      std::printf("%s\t%d\t%s\n", view.mountPoint.c_str(), usb::ViewDaemonPid(view),
                  volume.empty() ? "-" : volume.c_str());
    }
  }
  if (!json) return kDone;
  out.EndArray();
  return out.Print();
}

// Shared between the signal handler and the watcher's loop. The handler does nothing but store to
// it, because little else is allowed inside a signal handler.
std::atomic<bool> g_stop{false};

void OnStop(int) { g_stop.store(true); }

int Watch(const usb::UsbSettings& settings) {
  struct sigaction action;
  // Zeroing also leaves sa_flags at 0 and the signal mask empty, which the missing SA_RESTART
  // below relies on.
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &OnStop;  // no SA_RESTART: the wait for the mount table ends at once
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::string roots;
  for (const std::string& root : settings.mountRoots) roots += (roots.empty() ? "" : ", ") + root;
  std::printf("watching for volumes below %s\n", roots.c_str());
  // When stdout is a pipe or a file it is fully buffered, so without the flush this line would not
  // show until the watch ends.
  std::fflush(stdout);
  usb::VolumeWatcher watcher(settings.mountRoots, DaemonPath(), GuardLog(settings));
  // Blocks until g_stop is set. The handlers are installed earlier, so a signal that arrives
  // during the setup is kept in the flag.
  watcher.Run(g_stop);
  std::printf("stopped watching\n");
  return kDone;
}

int Guard(const usb::UsbSettings& settings, const Invocation& call) {
  // args[0] is the command word itself, so one folder makes a size of 2. Arguments are checked
  // before root, so a misspelled command gets the usage error for an ordinary user too.
  if (call.args.size() != 2) return call.UsageError("guard takes one folder");
  if (!NeedRoot()) return call.Failure(kNeedRoot);
  return Report(usb::GuardVolume(DaemonPath(), call.args[1], GuardLog(settings)));
}

int Unguard(const Invocation& call) {
  const Args& args = call.args;
  // --detach is accepted only after the folder; `unguard --detach FOLDER` has three arguments but
  // fails this test and is a usage error.
  const bool detach = args.size() == 3 && args[2] == "--detach";
  if (args.size() != 2 && !detach) return call.UsageError("unguard takes one folder [--detach]");
  if (!NeedRoot()) return call.Failure(kNeedRoot);
  return Report(usb::UnguardVolume(args[1], detach));
}

int ListCommand(const Invocation& call) {
  if (call.args.size() != 1) return call.UsageError("list takes no arguments");
  return List(call.json);
}

int WatchCommand(const usb::UsbSettings& settings, const Invocation& call) {
  if (call.args.size() != 1) return call.UsageError("watch takes no arguments");
  if (!NeedRoot()) return call.Failure(kNeedRoot);
  return Watch(settings);
}

}  // namespace

// StartGroup either fills `call` or answers an exit status that ends the command at once. The
// configuration is loaded only after the --json check has passed, so a refused call does not read
// it.
int RunUsb(const Args& args) {
  static const CommandGroup group{"usb", &UsbUsage, JsonRefusal::kOnlyJsonCommand,
                                  UnknownCommand::kName};
  Invocation call;
  if (const std::optional<int> done = StartGroup(group, args, &call)) return *done;
  usb::UsbSettings settings;
  // The lambdas hold `settings` by reference and the table is built while it is still empty; they
  // see the loaded values because Dispatch runs after the load. The count limits are left open,
  // since the handlers check their own arguments and give their own messages.
  const Subcommand commands[] = {
      {"guard", 0, kAnyCount, false, [&](const Invocation& c) { return Guard(settings, c); }},
      {"unguard", 0, kAnyCount, false, &Unguard},
      {"list", 0, kAnyCount, true, &ListCommand},
      {"watch", 0, kAnyCount, false,
       [&](const Invocation& c) { return WatchCommand(settings, c); }},
  };
  if (const std::optional<int> refused = RefuseJson(group, commands, call)) return *refused;
  AgentRoot();  // the platform layer's folders follow the tree of this tool
  settings = usb::LoadUsbSettings();
  // Problems in the configuration are warnings and the command still runs. They go to stderr, so
  // the output of `list --json` stays parseable.
  for (const std::string& problem : settings.problems) {
    std::fprintf(stderr, "dlpagent usb: [usb] %s\n", problem.c_str());
  }
  return Dispatch(group, commands, call);
}

}  // namespace cg::dlpagent

// dlpusbview: serves the guarded view of one volume folder until the view is unmounted.
//
//   dlpusbview FOLDER
//
// The folder's real content is opened first; then the view is mounted over the folder, so that
// the volume beneath is reached only through this daemon. Runs in the foreground, logs on stderr
// (dlpagent usb guard appends it to the agent's log folder); SIGTERM unmounts the view and ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "guards/usbmounts/GuardControl.h"
#include "guards/usb/GuardedView.h"
#include "guards/usb/HostVerdict.h"
#include "guards/usbmounts/MountTable.h"
#include "guards/usb/StagingArea.h"
#include "guards/usbmounts/UsbSettings.h"
#include "guards/usb/VolumeRoot.h"

// Calls the view serves at once (each waits on its own file; a close may wait for a window).
constexpr unsigned kMaxThreads = 64;

int main(int argc, char** argv) {
  using namespace cg::usb;
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: dlpusbview FOLDER\n");
    return 2;
  }
  const std::string folder = CanonicalFolder(argv[1]);
  if (folder.empty()) {
    std::fprintf(stderr, "dlpusbview: %s is not a folder\n", argv[1]);
    return 1;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "dlpusbview: guarding a volume needs root\n");
    return 1;
  }
  const std::vector<MountEntry> table = ReadMountTable();
  const MountEntry* top = TopMountAt(table, folder);
  if (top != nullptr && IsView(*top)) {
    std::fprintf(stderr, "dlpusbview: %s is guarded already\n", folder.c_str());
    return 1;
  }
  const UsbSettings settings = LoadUsbSettings();
  for (const std::string& problem : settings.problems) UsbLog("setting not understood: " + problem);

  VolumeRoot volume(folder);
  if (!volume.Valid()) {
    std::perror(("dlpusbview: " + folder).c_str());
    return 1;
  }
  StagingArea staging(settings.stagingDir, settings.stagingQuotaBytes);
  if (const cg::Status prepared = staging.Prepare(); !prepared.ok()) {
    UsbLog(prepared.message());
    return 1;
  }
  HostVerdict verdict(settings);
  GuardedView view(folder, volume, staging, verdict);

  const std::string options =
      "allow_other,default_permissions,fsname=" + std::string(kViewSourcePrefix) +
      std::to_string(::getpid()) + ",subtype=dlpusbview";
  std::vector<std::string> args{"dlpusbview", "-o", options};
  std::vector<char*> argvFuse;
  for (std::string& a : args) argvFuse.push_back(a.data());
  argvFuse.push_back(nullptr);
  fuse_args fuseArgs = FUSE_ARGS_INIT(int(args.size()), argvFuse.data());
  fuse* session = fuse_new(&fuseArgs, &GuardedView::Operations(), sizeof(fuse_operations), &view);
  fuse_opt_free_args(&fuseArgs);
  if (session == nullptr) {
    UsbLog("cannot make the view of " + folder);
    return 1;
  }
  if (fuse_mount(session, folder.c_str()) != 0) {
    UsbLog("cannot mount the view over " + folder);
    fuse_destroy(session);
    return 1;
  }
  // SIGTERM, SIGINT and SIGHUP end the loop; the view is unmounted below.
  fuse_set_signal_handlers(fuse_get_session(session));
  UsbLog("guarding " + folder +
         " (unreachable host: " + (settings.unreachable == Unreachable::kPass ? "pass" : "block") +
         ", staging " + staging.Folder() + ", quota " +
         std::to_string(settings.stagingQuotaBytes >> 20) + " MiB)");
  fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, kMaxThreads);
  const int status = fuse_loop_mt(session, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_remove_signal_handlers(fuse_get_session(session));
  fuse_unmount(session);
  fuse_destroy(session);
  UsbLog("stopped guarding " + folder);
  return status == 0 ? 0 : 1;
}

// Sends a passed job on to the queue's real device, with the job's data unchanged.
//   - "file:" devices are written by the guard itself, as CUPS writes them for an unguarded
//     queue (there is no file backend to run): only where CUPS allows file devices ("FileDevice
//     Yes" in cups-files.conf; /dev/null always), created mode 0600 when missing and truncated,
//     never through a link.
//   - every other scheme runs CUPS's own backend, SERVERBIN/backend/SCHEME, with argv[0] the real
//     URI without credentials, $DEVICE_URI the real URI, the job's arguments, and standard input
//     and CUPS's back and side channels (descriptors 3 and 4) as this process has them. As CUPS
//     does, a backend that only root may read and run runs as root; any other runs as the
//     account CUPS runs filters as ("User" / "Group" of cups-files.conf, default lp).
#ifndef CG_GUARDS_CUPS_REALDEVICE_H_
#define CG_GUARDS_CUPS_REALDEVICE_H_

#include <string>

#include "guards/cups/PrintJob.h"

namespace cg::cups_guard {

struct CupsFolders {
  std::string serverBin;   // $CUPS_SERVERBIN, default /usr/lib/cups
  std::string serverRoot;  // $CUPS_SERVERROOT, default /etc/cups
};

// The job's data: the file CUPS named (printed `copies` times), standard input (`file` empty), or
// the guard's private copy of standard input (`inputCopy`: printed once, and handed to a backend
// as its standard input, since the copy is readable by root only).
struct JobData {
  std::string file;
  int copies = 1;
  bool inputCopy = false;
};

// Answers the CUPS_BACKEND_* status of the delivery; on a failure of its own *error says why.
int SendToRealDevice(const PrintJob& job, const std::string& realUri, const JobData& data,
                     const CupsFolders& folders, std::string* error);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_REALDEVICE_H_

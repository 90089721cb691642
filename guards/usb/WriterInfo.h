// Who writes a file through the view: the process (from the pid the kernel names for the call)
// and its account.
#ifndef CG_GUARDS_USB_WRITERINFO_H_
#define CG_GUARDS_USB_WRITERINFO_H_

#include <sys/types.h>

#include <string>

namespace cg::usb {

struct WriterInfo {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string process;  // the program's file name ("cp"); "" when the process is gone
  std::string account;  // the account's name, or its number when it has none
};

WriterInfo DescribeWriter(pid_t pid, uid_t uid, gid_t gid);

}  // namespace cg::usb

#endif  // CG_GUARDS_USB_WRITERINFO_H_

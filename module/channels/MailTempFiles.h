// The files a mail leaves behind, and their removal after its scan:
//  - the temporary attachment files that TempFileWriter wrote, each in its own "st…" folder below
//    "<common application data>/dlptemp" (RemoveScanTempFiles);
//  - the mail's body and attachment files, which the Outlook hook puts in the folder
//    "<common application data>/dlptemp/OutlookDebug" (DeleteOutlookDebugDir). Only the files of
//    the mail at hand are removed, with the folders they leave empty: the hook writes the next
//    mail's files there before that mail arrives, and several mails may be scanned at once.
//
// Removal never follows a link: folders are opened with O_NOFOLLOW relative to their parent, and
// a link is removed as the link itself. Nothing outside dlptemp is touched. Threads: any.
#ifndef CG_CHANNELS_MAILTEMPFILES_H_
#define CG_CHANNELS_MAILTEMPFILES_H_

#include <list>
#include <string>
#include <vector>

#include "Common/VnDLP.h"

namespace cg {

// "<common application data>/dlptemp/OutlookDebug" (UTF-8).
std::string OutlookDebugFolder();

// Deletes the file of every root file of `input` (kind 12) that TempFileWriter wrote (a path of
// the form "<dlptemp>/st…/NAME", narrow ANSI code page) and is not in `keep`, then its folder if
// that is empty. A file that cannot be deleted is listed for deletion at the next restart.
void RemoveScanTempFiles(const vndlp::wrapper::CVnInput& input, const std::list<std::string>& keep);

// Deletes the files of `mailFiles` (UTF-8 paths) that lie below "<dlptemp>/OutlookDebug" (other
// paths are ignored), then each folder they were in, up to OutlookDebug itself, while it is empty.
// A link is removed as the link itself. Logs the outcome. Answers true when every such file is
// gone.
bool DeleteOutlookDebugDir(const std::vector<std::string>& mailFiles);

}  // namespace cg

#endif  // CG_CHANNELS_MAILTEMPFILES_H_

// The documents of a job as the application submitted them. CUPS keeps each in its request root
// (RequestRoot, $CUPS_REQUESTROOT) as "d" + the job id in at least five digits + "-" + the
// document number in at least three ("d00042-001", "d00042-002", ...) until the job ends; the
// backend itself is handed the printer's data (after filters, or several documents in one
// stream), so the originals are what is decided on.
#ifndef CG_GUARDS_CUPS_JOBDOCUMENTS_H_
#define CG_GUARDS_CUPS_JOBDOCUMENTS_H_

#include <string>
#include <vector>

namespace cg::cups_guard {

// The paths of job `jobId`'s documents in `requestRoot`, in document order. Only regular files
// count (a link or a folder of that name is left out). Empty when the folder cannot be read or
// holds none.
std::vector<std::string> OriginalDocuments(const std::string& requestRoot, long jobId);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_JOBDOCUMENTS_H_

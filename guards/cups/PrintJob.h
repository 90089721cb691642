// One print job as CUPS hands it to a backend: "URI job-id user title copies options [file]",
// with the device URI in $DEVICE_URI and the queue's name in $PRINTER.
#ifndef CG_GUARDS_CUPS_PRINTJOB_H_
#define CG_GUARDS_CUPS_PRINTJOB_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"

namespace cg::cups_guard {

struct PrintJob {
  long id = 0;
  std::string user;
  std::string title;
  int copies = 1;
  std::string options;          // argv[5] as given (passed on unchanged)
  std::string file;             // argv[6]; empty: the job's data comes on standard input
  std::string queue;            // $PRINTER
  std::string deviceUri;        // $DEVICE_URI
  std::string originatingHost;  // "job-originating-host-name" among the options, when given
};

// Reads the backend's arguments (argv[1..6], 6 or 7 in all) and the environment values above.
// Answers invalid argument on a wrong count, a job id or copies that is not a positive number,
// or a missing $DEVICE_URI.
Result<PrintJob> ParsePrintJob(const std::vector<std::string>& args, const char* deviceUri,
                               const char* printer);

// The request record of print command 1 for one document of the job: "source_file" the document,
// "dest_file" the job's title, "printing_machine" the queue, "sourceapp_account" the job's user,
// "sourceapp_nickname" the originating host, "dest_url" the real device without credentials,
// "event_time" `now`. Texts that are not valid UTF-8 have their bad bytes replaced by U+FFFD.
std::string PrintRequestJson(const PrintJob& job, const std::string& document,
                             const std::string& realUri, int64_t now);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_PRINTJOB_H_

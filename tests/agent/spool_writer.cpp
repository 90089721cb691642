// A second process on a spool folder for the spool's tests.
//   spool_writer write FOLDER THREADS COUNT   each thread adds COUNT entries (0: until killed) and
//                                             prints "ID THREAD N" after each one Add reported; the
//                                             log is {"writer":"PID-THREAD-N"}, an even N is kept
//                                             with the explanation {"why":"PID-THREAD-N"}
//   spool_writer write-each FOLDER THREADS COUNT   the same with a spool object made for each
//                                             entry, as the framework's report operation makes one
//   spool_writer read FOLDER ID               prints the entry's log text
//   spool_writer recover FOLDER               recovers the journals of writers that are gone
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "platform/FdIo.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
    reportcourier::CIncidentSpool spool(argv[2]);
    cg::Result<reportcourier::SpoolEntry> entry = spool.Read(argv[3]);
    if (!entry.ok()) {
      std::fprintf(stderr, "%s\n", entry.status().ToString().c_str());
      return 1;
    }
    std::fwrite(entry->logText.data(), 1, entry->logText.size(), stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "recover") == 0) {
    reportcourier::CIncidentSpool(argv[2]).CleanLeftovers(600);
    return 0;
  }
  const bool each = argc == 5 && std::strcmp(argv[1], "write-each") == 0;
  if (argc != 5 || (!each && std::strcmp(argv[1], "write") != 0)) return 2;
  const std::string folder = argv[2];
  reportcourier::CIncidentSpool kept(folder);
  const int threads = std::atoi(argv[3]);
  const long count = std::atol(argv[4]);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (long n = 0; count == 0 || n < count; ++n) {
        const std::string tag =
            std::to_string(getpid()) + "-" + std::to_string(t) + "-" + std::to_string(n);
        std::unique_ptr<reportcourier::CIncidentSpool> own;
        if (each) own = std::make_unique<reportcourier::CIncidentSpool>(folder);
        reportcourier::CIncidentSpool& spool = each ? *own : kept;
        cg::Result<std::string> id =
            spool.Add("data_leakage_prevent", "{\"writer\":\"" + tag + "\"}", "courier", {},
                      n % 2 == 0 ? "{\"why\":\"" + tag + "\"}" : "");
        if (!id.ok()) {
          std::fprintf(stderr, "refused: %s\n", id.status().ToString().c_str());
          std::_Exit(1);
        }
        // One write per line: lines of concurrent writers never mix in the pipe.
        cg::platform::WriteAll(1, *id + " " + std::to_string(t) + " " + std::to_string(n) + "\n");
      }
    });
  }
  for (auto& w : writers) w.join();
  return 0;
}

// Any log text through every form and mask the courier's sinks send: nothing may crash, and the
// forms stay one line each (a line break would split a message of the ECS file or a CEF line).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IncidentFormats.h"
#include "Masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reportcourier::SpoolEntry entry;
  entry.id = "20261222T141553Z-0a3f2001c4e5f6a7";
  entry.logType = "data_leakage_prevent";
  entry.received = 1766412953;
  entry.source = "courier";
  entry.logText.assign(reinterpret_cast<const char*>(data), size);
  for (auto mask : {reportcourier::MaskMode::kNone, reportcourier::MaskMode::kPartial,
                    reportcourier::MaskMode::kFull}) {
    for (auto format : {reportcourier::SinkFormat::kEcs, reportcourier::SinkFormat::kCef}) {
      const std::string line = reportcourier::FormatEntry(entry, format, mask);
      if (line.find('\n') != std::string::npos) std::abort();
    }
    reportcourier::SyslogMessage(
        entry, reportcourier::FormatEntry(entry, reportcourier::SinkFormat::kJson, mask), 13);
  }
  return 0;
}

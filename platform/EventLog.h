// The system event log: syslog(3) with the event source as its identity.
#ifndef CG_PLATFORM_EVENTLOG_H_
#define CG_PLATFORM_EVENTLOG_H_

#include <string>
#include <vector>

namespace cg::platform {

enum class EventType { kError, kWarning, kInformation };

// Writes one event of `source` whose strings are joined by ": ". Thread-safe. Answers false when
// nothing could be written. For tests, every event is also appended to $CG_EVENTLOG_FILE when set.
bool ReportSystemEvent(const std::string& source, EventType type,
                       const std::vector<std::string>& strings);

}  // namespace cg::platform

#endif  // CG_PLATFORM_EVENTLOG_H_

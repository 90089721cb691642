// Where each sink stands in the incident spool, kept in the spool folder beside the entries so
// that `dlpagent incidents sinks` and a restarted courier see it:
//
//   .sink-NAME.delivered  the ids the sink has, one per line, in the order it took them (appended
//                         and flushed with fdatasync after every delivery, so a restart does not
//                         send them again); rewritten without the ids that left the spool when
//                         it has grown to twice the spool's size
//   .sink-NAME.state      one JSON line: {"state": "connected"|"retrying"|"waiting", "since": T,
//                         "error": TEXT} as the courier last saw the sink
//
// A sink's position is a set, not a mark: an entry that appears late (a writer that took long to
// finish its copies) is still delivered. An entry leaves the spool once every configured sink has
// it. Thread-safe; files are mode 0600 and opened without following links.
#ifndef REPORTCOURIER_SINKPOSITIONS_H_
#define REPORTCOURIER_SINKPOSITIONS_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace reportcourier {

struct SinkPosition {
  std::set<std::string> delivered;
  std::string lastDelivered;  // "" before the first delivery
  size_t lines = 0;           // lines in the file (compaction)
};

struct SinkState {
  std::string state;  // "connected", "retrying", "waiting"; "" when never written
  int64_t since = 0;
  std::string error;
};

class CSinkPositions {
 public:
  explicit CSinkPositions(std::string spoolFolder) : m_folder(std::move(spoolFolder)) {}

  SinkPosition Read(const std::string& sink) const;
  // Appends `ids` and flushes; false when the file cannot be written (the ids are then delivered
  // again later).
  bool Append(const std::string& sink, const std::vector<std::string>& ids) const;
  // Rewrites the file with only the ids in `keep`, in their order.
  bool Compact(const std::string& sink, const std::set<std::string>& keep) const;

  SinkState ReadState(const std::string& sink) const;
  void WriteState(const std::string& sink, const SinkState& state) const;

 private:
  std::string m_folder;
};

}  // namespace reportcourier

#endif  // REPORTCOURIER_SINKPOSITIONS_H_

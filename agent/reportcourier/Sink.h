// One destination of the incident spool (the HTTP upload, syslog, RELP, the ECS file). The courier
// runs each configured sink on a thread of its own (SinkWorker.h) and hands it the entries it does
// not have yet, oldest first, in batches.
//
// Deliver answers how many entries at the start of the batch the destination now has; the
// courier records exactly those as delivered, and sends the rest again after a back-off. A sink
// never answers more than it can vouch for: the upload counts a 2xx answer, RELP the collector's
// acknowledgements, the ECS file what was flushed to the disk, syslog over TCP or TLS what was
// written whole to the connection (that protocol has no acknowledgement).
//
// A sink is used by one thread at a time.
#ifndef REPORTCOURIER_SINK_H_
#define REPORTCOURIER_SINK_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CourierSettings.h"
#include "agent/spool/IncidentSpool.h"
#include "base/Status.h"

namespace reportcourier {

// What one delivery achieved: how many entries at the start of the batch the destination now
// has, and, when that is fewer than all, why (unavailable, with the sink's reason).
struct Delivery {
  size_t delivered = 0;
  cg::Status status;
};

// The delivery of `delivered` of `batchSize` entries: ok when all went, else unavailable with
// `why` (which may be empty, as for a delivery cut short by a stop).
inline Delivery DeliveryOf(size_t delivered, size_t batchSize, std::string why) {
  if (delivered >= batchSize) return {batchSize, cg::Status::Ok()};
  return {delivered, cg::Status(cg::StatusCode::kUnavailable, std::move(why))};
}

class ISink {
 public:
  virtual ~ISink() = default;
  // REQUIRES: batch is not empty.
  virtual Delivery Deliver(const std::vector<SpoolEntry>& batch) = 0;
  // Whether the last delivery reached the destination.
  virtual bool Connected() const = 0;
};

// A sink that tells how many entries at the start of a batch went out and, when not all, why.
class BatchSink : public ISink {
 public:
  Delivery Deliver(const std::vector<SpoolEntry>& batch) final {
    std::string why;
    const size_t delivered = DeliverBatch(batch, &why);
    return DeliveryOf(delivered, batch.size(), std::move(why));
  }

 protected:
  // How many entries at the start of the batch went out; *why tells why not all did.
  virtual size_t DeliverBatch(const std::vector<SpoolEntry>& batch, std::string* why) = 0;
};

// The sink for `settings`; `stop` is set when the courier stops (a sink in a transfer ends it).
std::unique_ptr<ISink> MakeSink(const SinkSettings& settings, const std::string& spoolFolder,
                                const std::atomic<bool>* stop);

}  // namespace reportcourier

#endif  // REPORTCOURIER_SINK_H_

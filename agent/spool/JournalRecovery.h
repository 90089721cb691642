// The recovery of the journals of writers that are gone. Internal to agent/spool.
//
// A journal whose lock can be taken belongs to a process that ended (killed, or the machine went
// down). For each record of its current generation the entry and its explanation are made durable
// again: a file that is there whole is flushed, a missing one or one that is not whole (empty or
// cut short after a crash of the machine) is written anew under a temporary name, flushed and
// renamed over it. Then the folder is flushed and the journal removed. A journal any of whose
// entries cannot be made so is kept for the next recovery. Safe against a second process
// recovering the same folder at the same time: the lock lets one of them in, and the other finds
// the file removed.
//
// Delivery is at least once: an entry that a sink delivered and removed between its naming and the
// flush that retired its record is restored, and delivered again.
#ifndef AGENT_SPOOL_JOURNALRECOVERY_H_
#define AGENT_SPOOL_JOURNALRECOVERY_H_

#include <string>

namespace reportcourier {

// Recovers every journal of `folder` whose owner is gone.
void RecoverJournals(const std::string& folder);

}  // namespace reportcourier

#endif  // AGENT_SPOOL_JOURNALRECOVERY_H_

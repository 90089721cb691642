// VerdictCache: the decisions for content already scanned, so that content sent again under the
// same policy, on the same channel and with the same inputs the engine reads, is answered without
// extraction or matching.
//
// Only clean decisions are kept: content that was read in full and matched nothing the policy acts
// on. A clean scan writes no incident and shows nothing, so a remembered one answers exactly what
// a fresh scan would. Content that matched a rule (a block, a confirmation, a warning, an audit)
// is scanned again every time: its incident, its notice and its confirmation window come from the
// scan. Incomplete scans, failed scans and timed-out scans are never kept. Released files pass by
// their grant before the cache is asked.
//
// The key is a SHA-256 over the inputs the decision reads besides the policy: the controller's
// channel, the channel and process names the engine is given, the name of the file, the kind of
// content and its bytes. A file's clean decision is kept under a second key too, which names the
// channel only by what the policy makes of it (VerdictProbe): the same file sent on another
// channel that the policy's targets treat alike is answered from it. A mail's attachments are
// kept one by one when the whole mail passed clean, and left out of the next mail's scan. The
// policy is the engine
// object of the store: every load installs a new one, and an entry is only answered for the engine
// it was decided with; a load also drops every entry at once.
//
// Bounds, from the common configuration's section "dlp", read at the first use and again on
// every clear:
//   verdict_cache_entries = 10000   entries at most; 0 turns the cache off
//   verdict_cache_kib     = 2048    memory for the entries at most (KiB)
//
// Thread-safe: one lock guards the table; hashing is done outside it.
#ifndef CG_CHANNELS_VERDICTCACHE_H_
#define CG_CHANNELS_VERDICTCACHE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Common/VnDLP.h"
#include "base/digest/ContentDigest.h"
#include "base/digest/FieldDigest.h"

namespace cg {

class CPolicyEngine;

using VerdictKey = std::array<uint8_t, 32>;

// Builds a key: every field goes in with its length, so ("ab","c") and ("a","bc") differ.
using VerdictKeyBuilder = FieldDigest;

struct VerdictCacheStats {
  bool enabled = false;
  uint64_t entries = 0;
  uint64_t bytes = 0;       // memory the entries take, as counted against the bound
  uint64_t maxEntries = 0;  // the bound in force: the smaller of the two settings
  uint64_t maxBytes = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t stored = 0;
  uint64_t evicted = 0;      // entries pushed out by the bound (the least recently used)
  uint64_t policyDrops = 0;  // times every entry was dropped because the policy changed
  uint64_t clears = 0;       // times an administrator cleared it
  // What the engine of the policy in force keeps besides (archive members found clean, texts of
  // documents, what matching found in them; their own bounds, in vndlp.conf): filled by the host,
  // not by the cache.
  vndlp::wrapper::CVnDLP::KnownContentStats engine;
};

class VerdictCache {
 public:
  // What one entry is counted as: the key, the table's node and its share of the buckets.
  static constexpr uint64_t kEntryBytes = 128;

  static VerdictCache& Instance();

  VerdictCache() = default;
  VerdictCache(const VerdictCache&) = delete;
  VerdictCache& operator=(const VerdictCache&) = delete;

  // True when content with `key` (or with `alsoKey`, when given) was found clean under `engine`;
  // one hit or one miss either way. An engine other than the one the entries were decided with
  // drops them all first.
  bool IsKnownClean(const std::shared_ptr<CPolicyEngine>& engine, const VerdictKey& key,
                    const VerdictKey* alsoKey = nullptr);
  // Keeps a clean decision made under `engine`, under `key` and, when given, `alsoKey` too.
  void RememberClean(const std::shared_ptr<CPolicyEngine>& engine, const VerdictKey& key,
                     const VerdictKey* alsoKey = nullptr);

  // Drops every entry because the policy was loaded again.
  void PolicyLoaded();
  // Drops every entry on an administrator's request and reads the bounds again.
  void Clear();

  VerdictCacheStats Stats();

  // Sets the bounds (entries; memory in bytes) instead of the configuration, dropping entries
  // above them. 0 entries turns the cache off.
  void SetLimits(uint64_t maxEntries, uint64_t maxBytes);

 private:
  void ReadLimitsLocked();
  void DropAllLocked();
  void TrimLocked();
  uint64_t CapacityLocked() const;
  bool FindLocked(const VerdictKey& key);
  void StoreLocked(const VerdictKey& key);

  std::mutex m_lock;
  bool m_limitsRead = false;
  uint64_t m_maxEntries = 0;
  uint64_t m_maxBytes = 0;
  std::weak_ptr<CPolicyEngine> m_engine;
  std::list<VerdictKey> m_order;  // most recently used first
  std::unordered_map<VerdictKey, std::list<VerdictKey>::iterator, DigestHash> m_entries;
  VerdictCacheStats m_counts;
};

// The stats as one JSON object: {"enabled":..,"entries":..,"bytes":..,"max_entries":..,
// "max_bytes":..,"hits":..,"misses":..,"stored":..,"evicted":..,"policy_drops":..,"clears":..,
// "members":..,"max_members":..,"member_hits":..,"documents":..,"text_bytes":..,
// "max_text_bytes":..,"document_hits":..,"matched_texts":..,"match_bytes":..,
// "max_match_bytes":..,"match_hits":..}.
std::string EncodeVerdictCacheStats(const VerdictCacheStats& stats);

}  // namespace cg

#endif  // CG_CHANNELS_VERDICTCACHE_H_

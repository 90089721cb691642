/*
 * Keeps the keys of content found clean in a list ordered by use, with a hash map pointing into
 * it, all under one lock and tied to a single policy engine. Lookups and stores both read the
 * bounds at first use, do nothing when the capacity is zero, and drop the whole table when the
 * engine differs from the one remembered. The methods ending in Locked expect the caller to hold
 * the lock.
 */
#include "channels/VerdictCache.h"

#include <algorithm>

#include "channels/SendKeyMemo.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr uint64_t kDefaultEntries = 10000;
constexpr uint64_t kDefaultKib = 2048;
constexpr uint64_t kMaxSettingValue = uint64_t(1) << 32;

// A whole number setting of section "dlp"; `fallback` when absent, and with a log line when it
// is not a number or out of range.
uint64_t ReadBound(const char16_t* key, const char* name, uint64_t fallback) {
  const std::string text = Utf16ToUtf8(CommonConfigString(u"dlp", key));
  if (text.empty()) return fallback;
  uint64_t value = 0;
  for (char c : text) {
    // Testing the value before it is multiplied keeps the arithmetic in range: at most 2^32 * 10 +
    // 9, far below the 64-bit limit. Signs, spaces and other non-digits end here too.
    if (c < '0' || c > '9' || value > kMaxSettingValue) {
      LogLine(kLogFailure,
              std::string("[dlp][channelguard][cache] ") + name + " \"" + text.substr(0, 32) +
                  "\" is not a number up to 4294967296, read as " + std::to_string(fallback) + ".");
      return fallback;
    }
    value = value * 10 + uint64_t(c - '0');
  }
  // The loop tests only what came before each digit, so the result of the last digit is tested
  // here: 4294967297 enters its last round as 429496729 and is caught only now.
  if (value > kMaxSettingValue) return fallback;
  return value;
}

}  // namespace

VerdictCache& VerdictCache::Instance() {
  // Kept until the module unloads (the RPC server has stopped by then, so no command runs).
  static VerdictCache cache;
  return cache;
}

void VerdictCache::ReadLimitsLocked() {
  m_maxEntries = ReadBound(u"verdict_cache_entries", "verdict_cache_entries", kDefaultEntries);
  m_maxBytes = ReadBound(u"verdict_cache_kib", "verdict_cache_kib", kDefaultKib) * 1024;
  m_limitsRead = true;
}

uint64_t VerdictCache::CapacityLocked() const {
  // With the defaults, 2048 KiB / 128 bytes gives 16384 entries, so the setting of 10000 decides;
  // at 1024 KiB the memory bound would decide, with 8192. Either setting at 0 gives capacity 0,
  // which turns the cache off.
  return std::min(m_maxEntries, m_maxBytes / kEntryBytes);
}

void VerdictCache::DropAllLocked() {
  m_entries.clear();
  m_order.clear();
}

void VerdictCache::TrimLocked() {
  const uint64_t capacity = CapacityLocked();
  while (m_entries.size() > capacity && !m_order.empty()) {
    // The map entry is erased while the list node still holds the key it is found by.
    m_entries.erase(m_order.back());
    m_order.pop_back();
    ++m_counts.evicted;
  }
}

bool VerdictCache::FindLocked(const VerdictKey& key) {
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return false;
  m_order.splice(m_order.begin(), m_order, found->second);
  return true;
}

void VerdictCache::StoreLocked(const VerdictKey& key) {
  auto found = m_entries.find(key);
  // A key already kept is only moved to the front, so the stored counter counts new keys and the
  // list never holds a duplicate.
  if (found != m_entries.end()) {
    m_order.splice(m_order.begin(), m_order, found->second);
    return;
  }
  m_order.push_front(key);
  m_entries.emplace(key, m_order.begin());
  ++m_counts.stored;
}

bool VerdictCache::IsKnownClean(const std::shared_ptr<CPolicyEngine>& engine, const VerdictKey& key,
                                const VerdictKey* alsoKey) {
  if (engine == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_limitsRead) ReadLimitsLocked();
  if (CapacityLocked() == 0) return false;
  // The cache holds the engine weakly, so it does not keep an old policy alive. Once that engine
  // is gone, lock() gives null, which never equals the non-null engine here, so a new engine at a
  // reused address is not mistaken for the old one.
  if (m_engine.lock() != engine) {
    // Decided under another policy: none of it holds now.
    if (!m_entries.empty()) ++m_counts.policyDrops;
    DropAllLocked();
    m_engine = engine;
    ++m_counts.misses;
    return false;
  }
  // The second key is looked up only when the first misses, so a hit refreshes one entry, not
  // both.
  if (!FindLocked(key) && (alsoKey == nullptr || !FindLocked(*alsoKey))) {
    ++m_counts.misses;
    return false;
  }
  ++m_counts.hits;
  return true;
}

void VerdictCache::RememberClean(const std::shared_ptr<CPolicyEngine>& engine,
                                 const VerdictKey& key, const VerdictKey* alsoKey) {
  if (engine == nullptr) return;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_limitsRead) ReadLimitsLocked();
  if (CapacityLocked() == 0) return;
  if (m_engine.lock() != engine) {
    if (!m_entries.empty()) ++m_counts.policyDrops;
    DropAllLocked();
    m_engine = engine;
  }
  StoreLocked(key);
  if (alsoKey != nullptr) StoreLocked(*alsoKey);
  // Trimming waits until both keys are in, so the table may briefly exceed its capacity. The key
  // stored last is at the front: with capacity 1, alsoKey stays and key is evicted.
  TrimLocked();
}

void VerdictCache::PolicyLoaded() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_entries.empty()) ++m_counts.policyDrops;
  DropAllLocked();
  // With the engine forgotten, the next lookup or store adopts whichever engine it is given; the
  // table is empty by then, so the same drop is not counted twice.
  m_engine.reset();
}

void VerdictCache::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  DropAllLocked();
  m_engine.reset();
  ReadLimitsLocked();
  ++m_counts.clears;
  // The memo's lock is taken while this one is held. The memo never calls back into this cache,
  // and it must stay so, or the two locks could deadlock.
  SendKeyMemo::Instance().Clear();
}

void VerdictCache::SetLimits(uint64_t maxEntries, uint64_t maxBytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxEntries = maxEntries;
  m_maxBytes = maxBytes;
  // Marks the bounds as read, so that first use does not overwrite them with the configuration; a
  // later Clear still does.
  m_limitsRead = true;
  TrimLocked();
}

VerdictCacheStats VerdictCache::Stats() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_limitsRead) ReadLimitsLocked();
  // The counters are copied, then the bounds and sizes are worked out under the same lock, so the
  // figures belong to one moment.
  VerdictCacheStats stats = m_counts;
  stats.maxEntries = CapacityLocked();
  stats.maxBytes = m_maxBytes;
  stats.enabled = stats.maxEntries > 0;
  stats.entries = m_entries.size();
  stats.bytes = stats.entries * kEntryBytes;
  return stats;
}

std::string EncodeVerdictCacheStats(const VerdictCacheStats& s) {
  auto field = [](const char* name, uint64_t value) {
    return std::string("\"") + name + "\":" + std::to_string(value);
  };
  return std::string("{\"enabled\":") + (s.enabled ? "true" : "false") + "," +
         field("entries", s.entries) + "," + field("bytes", s.bytes) + "," +
         field("max_entries", s.maxEntries) + "," + field("max_bytes", s.maxBytes) + "," +
         field("hits", s.hits) + "," + field("misses", s.misses) + "," + field("stored", s.stored) +
         "," + field("evicted", s.evicted) + "," + field("policy_drops", s.policyDrops) + "," +
         field("clears", s.clears) + "," + field("members", s.engine.entries) + "," +
         field("max_members", s.engine.maxEntries) + "," + field("member_hits", s.engine.hits) +
         "," + field("documents", s.engine.documents) + "," +
         field("text_bytes", s.engine.textBytes) + "," +
         field("max_text_bytes", s.engine.maxTextBytes) + "," +
         field("document_hits", s.engine.documentHits) + "," +
         field("matched_texts", s.engine.matchedTexts) + "," +
         field("match_bytes", s.engine.matchBytes) + "," +
         field("max_match_bytes", s.engine.maxMatchBytes) + "," +
         field("match_hits", s.engine.matchHits) + "}";
}

}  // namespace cg

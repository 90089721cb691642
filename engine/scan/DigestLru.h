// DigestLru: values under digest keys, bounded by the total of what each one costs (1 for an entry
// counted by number, its bytes for one counted by size); past the bound the least recently used
// go first. The stores of content an engine remembers (KnownMembers, KnownTexts, KnownMatches) are
// built on it; SharedByBytes is the form the last two share. Thread-safe: one lock guards the
// table.
#ifndef VNDLP_ENGINE_SCAN_DIGESTLRU_H_
#define VNDLP_ENGINE_SCAN_DIGESTLRU_H_

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/digest/ContentDigest.h"
#include "engine/scan/DigestKey.h"

namespace vndlp::engine {

template <typename Value>
class DigestLru {
 public:
  struct Stats {
    uint64_t entries = 0;
    uint64_t cost = 0;
    uint64_t maxCost = 0;
    uint64_t hits = 0;
  };

  explicit DigestLru(uint64_t maxCost) : m_maxCost(maxCost) {}
  DigestLru(const DigestLru&) = delete;
  DigestLru& operator=(const DigestLru&) = delete;

  // The value under `key`, now the most recently used (and counted as a hit); none when absent.
  std::optional<Value> Find(const DigestKey& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return std::nullopt;
    m_order.splice(m_order.begin(), m_order, found->second);
    ++m_hits;
    return found->second->value;
  }

  // Keeps `value` under `key` unless it is there already (then it only becomes the most recently
  // used) or costs more than the bound. True when it was added.
  bool Insert(const DigestKey& key, Value value, uint64_t cost) {
    if (cost > m_maxCost) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      m_order.splice(m_order.begin(), m_order, found->second);
      return false;
    }
    m_order.push_front(Entry{key, std::move(value), cost});
    m_entries.emplace(key, m_order.begin());
    m_cost += cost;
    while (m_cost > m_maxCost) {
      m_cost -= m_order.back().cost;
      m_entries.erase(m_order.back().key);
      m_order.pop_back();
    }
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
    m_order.clear();
    m_cost = 0;
  }

  Stats GetStats() {
    std::lock_guard<std::mutex> lock(m_lock);
    return Stats{m_entries.size(), m_cost, m_maxCost, m_hits};
  }

 private:
  struct Entry {
    DigestKey key;
    Value value;
    uint64_t cost;
  };

  const uint64_t m_maxCost;
  std::mutex m_lock;
  std::list<Entry> m_order;  // most recently used first
  std::unordered_map<DigestKey, typename std::list<Entry>::iterator, cg::DigestHash> m_entries;
  uint64_t m_cost = 0;
  uint64_t m_hits = 0;
};

// A DigestLru of shared values that are never changed once kept, each costing its Bytes(); a value
// handed out stays alive with its holder after it is dropped from the table.
template <typename Value>
class SharedByBytes {
 public:
  // Its cost and bound are in bytes.
  using Stats = typename DigestLru<std::shared_ptr<const Value>>::Stats;

  explicit SharedByBytes(uint64_t maxBytes) : m_values(maxBytes) {}

  // The value kept under `key`, or null.
  std::shared_ptr<const Value> Find(const DigestKey& key) {
    return m_values.Find(key).value_or(nullptr);
  }
  // Keeps `value` (dropping the least recently used ones beyond the bound; one larger than the
  // bound is not kept).
  void Remember(const DigestKey& key, std::shared_ptr<const Value> value) {
    const uint64_t bytes = value->Bytes();
    m_values.Insert(key, std::move(value), bytes);
  }
  void Clear() { m_values.Clear(); }
  Stats GetStats() { return m_values.GetStats(); }

 private:
  DigestLru<std::shared_ptr<const Value>> m_values;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_DIGESTLRU_H_

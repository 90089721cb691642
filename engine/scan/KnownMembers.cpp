#include "engine/scan/KnownMembers.h"

namespace vndlp::engine {

bool KnownMembers::MakeKey(std::string_view channelProfile, uint32_t field, std::string_view bytes,
                           Key* key) {
  return MakeDigestKey("archive member", {channelProfile, KeyNumber(field).view(), bytes}, key);
}

bool KnownMembers::Contains(const Key& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return false;
  m_order.splice(m_order.begin(), m_order, found->second);
  ++m_hits;
  return true;
}

void KnownMembers::Remember(const std::vector<Key>& keys) {
  if (m_maxEntries == 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const Key& key : keys) {
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      m_order.splice(m_order.begin(), m_order, found->second);
      continue;
    }
    m_order.push_front(key);
    m_entries.emplace(key, m_order.begin());
    ++m_stored;
    if (m_entries.size() > m_maxEntries) {
      m_entries.erase(m_order.back());
      m_order.pop_back();
    }
  }
}

void KnownMembers::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.clear();
  m_order.clear();
}

KnownMembers::Stats KnownMembers::GetStats() {
  std::lock_guard<std::mutex> lock(m_lock);
  return Stats{m_entries.size(), m_maxEntries, m_hits, m_stored};
}

}  // namespace vndlp::engine

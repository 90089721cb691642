#include "engine/scan/KnownTexts.h"

namespace vndlp::engine {

bool KnownTexts::MakeKey(std::string_view bytes, uint64_t fileBytes, Key* key) {
  return MakeDigestKey("extracted document", {KeyNumber(fileBytes).view(), bytes}, key);
}

std::shared_ptr<const KnownTexts::Extraction> KnownTexts::Find(const Key& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return nullptr;
  m_order.splice(m_order.begin(), m_order, found->second);
  ++m_hits;
  return found->second->extraction;
}

void KnownTexts::Remember(const Key& key, std::shared_ptr<const Extraction> extraction) {
  const uint64_t bytes = extraction->Bytes();
  if (bytes > m_maxBytes) return;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_entries.count(key) != 0) return;  // another scan of the same bytes kept it first
  m_order.push_front(Entry{key, std::move(extraction)});
  m_entries.emplace(key, m_order.begin());
  m_bytes += bytes;
  while (m_bytes > m_maxBytes && !m_order.empty()) {
    m_bytes -= m_order.back().extraction->Bytes();
    m_entries.erase(m_order.back().key);
    m_order.pop_back();
  }
}

void KnownTexts::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.clear();
  m_order.clear();
  m_bytes = 0;
}

KnownTexts::Stats KnownTexts::GetStats() {
  std::lock_guard<std::mutex> lock(m_lock);
  return Stats{m_entries.size(), m_bytes, m_maxBytes, m_hits};
}

}  // namespace vndlp::engine

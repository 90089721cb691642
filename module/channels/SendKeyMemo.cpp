#include "channels/SendKeyMemo.h"

namespace cg {

SendKeyMemo& SendKeyMemo::Instance() {
  // Kept until the module unloads (the RPC server has stopped by then, so no command runs).
  static SendKeyMemo memo;
  return memo;
}

bool SendKeyMemo::Find(const ContentDigest& content, SendKeys* keys) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_entries.find(content);
  if (found == m_entries.end()) return false;
  m_order.splice(m_order.begin(), m_order, found->second);
  *keys = found->second->keys;
  return true;
}

void SendKeyMemo::Remember(const ContentDigest& content, const SendKeys& keys) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_entries.find(content);
  if (found != m_entries.end()) {
    found->second->keys = keys;
    m_order.splice(m_order.begin(), m_order, found->second);
    return;
  }
  m_order.push_front(Entry{content, keys});
  m_entries.emplace(content, m_order.begin());
  while (m_entries.size() > kMaxEntries) {
    m_entries.erase(m_order.back().content);
    m_order.pop_back();
  }
}

void SendKeyMemo::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.clear();
  m_order.clear();
}

size_t SendKeyMemo::Size() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entries.size();
}

}  // namespace cg

/*
 * Keeps two independent facts under each content digest, the send keys and the file MD5, in one
 * list ordered by use, with a hash map of iterators into that list for lookup. Hits and stores
 * splice the entry to the front, which leaves the stored iterators valid, and eviction takes from
 * the back.
 */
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
  // An entry made by RememberFileMd5 alone has no keys yet: that is a miss here, and its place in
  // the order stays as it was.
  if (found == m_entries.end() || !found->second->hasKeys) return false;
  m_order.splice(m_order.begin(), m_order, found->second);
  *keys = found->second->keys;
  return true;
}

bool SendKeyMemo::FindFileMd5(const ContentDigest& content, std::string* md5) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_entries.find(content);
  if (found == m_entries.end() || found->second->fileMd5.empty()) return false;
  m_order.splice(m_order.begin(), m_order, found->second);
  *md5 = found->second->fileMd5;
  return true;
}

SendKeyMemo::Entry& SendKeyMemo::Touch(const ContentDigest& content) {
  auto found = m_entries.find(content);
  if (found != m_entries.end()) {
    m_order.splice(m_order.begin(), m_order, found->second);
    return *found->second;
  }
  m_order.push_front(Entry{content, {}, false, {}});
  m_entries.emplace(content, m_order.begin());
  // The new entry is at the front, so it is never the one dropped: the 4097th digest pushes out
  // the least recently used one.
  while (m_entries.size() > kMaxEntries) {
    // The map goes first because its key is read from the list node that pop_back destroys.
    m_entries.erase(m_order.back().content);
    m_order.pop_back();
  }
  return m_order.front();
}

void SendKeyMemo::Remember(const ContentDigest& content, const SendKeys& keys) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry& entry = Touch(content);
  entry.keys = keys;
  entry.hasKeys = true;
}

void SendKeyMemo::RememberFileMd5(const ContentDigest& content, const std::string& md5) {
  if (md5.empty()) return;
  std::lock_guard<std::mutex> lock(m_lock);
  Touch(content).fileMd5 = md5;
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

/*
 * Keeps member keys with a dummy value at cost 1 each, so that presence alone is the answer.
 */
#include "engine/scan/KnownMembers.h"

namespace vndlp::engine {

bool KnownMembers::MakeKey(std::string_view channelProfile, uint32_t field, std::string_view bytes,
                           Key* key) {
  return MakeDigestKey("archive member", {channelProfile, KeyNumber(field).view(), bytes}, key);
}

bool KnownMembers::Contains(const Key& key) { return m_members.Find(key).has_value(); }

void KnownMembers::Remember(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    // A key already kept is refreshed but not counted again.
    if (m_members.Insert(key, true, 1)) ++m_stored;
  }
}

void KnownMembers::Clear() { m_members.Clear(); }

KnownMembers::Stats KnownMembers::GetStats() {
  const auto members = m_members.GetStats();
  // m_stored counts additions over time; neither eviction nor Clear lowers it.
  return Stats{members.entries, members.maxCost, members.hits, m_stored};
}

}  // namespace vndlp::engine

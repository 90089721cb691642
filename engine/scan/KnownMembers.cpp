#include "engine/scan/KnownMembers.h"

#include <openssl/evp.h>

#include <memory>

namespace vndlp::engine {

bool KnownMembers::MakeKey(std::string_view channelProfile, uint32_t field, std::string_view bytes,
                           Key* key) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return false;
  }
  // Every field with its length first, so that no two inputs run together.
  uint8_t header[20];
  const uint64_t profileLength = channelProfile.size();
  const uint64_t byteCount = bytes.size();
  for (int i = 0; i < 8; ++i) header[i] = uint8_t(profileLength >> (8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = uint8_t(field >> (8 * i));
  for (int i = 0; i < 8; ++i) header[12 + i] = uint8_t(byteCount >> (8 * i));
  unsigned int length = 0;
  return EVP_DigestUpdate(context.get(), "archive member", 14) == 1 &&
         EVP_DigestUpdate(context.get(), header, sizeof(header)) == 1 &&
         EVP_DigestUpdate(context.get(), channelProfile.data(), channelProfile.size()) == 1 &&
         EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1 &&
         EVP_DigestFinal_ex(context.get(), key->data(), &length) == 1 && length == key->size();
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

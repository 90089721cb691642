#include "engine/scan/KnownTexts.h"

namespace vndlp::engine {

bool KnownTexts::MakeKey(const cg::ContentDigest& content, uint64_t fileBytes, Key* key) {
  const std::string_view digest(reinterpret_cast<const char*>(content.data()), content.size());
  return MakeDigestKey("extracted document", {KeyNumber(fileBytes).view(), digest}, key);
}

std::shared_ptr<const KnownTexts::Extraction> KnownTexts::Find(const Key& key) {
  return m_texts.Find(key).value_or(nullptr);
}

void KnownTexts::Remember(const Key& key, std::shared_ptr<const Extraction> extraction) {
  const uint64_t bytes = extraction->Bytes();
  m_texts.Insert(key, std::move(extraction), bytes);
}

void KnownTexts::Clear() { m_texts.Clear(); }

KnownTexts::Stats KnownTexts::GetStats() {
  const auto texts = m_texts.GetStats();
  return Stats{texts.entries, texts.cost, texts.maxCost, texts.hits};
}

}  // namespace vndlp::engine

#include "engine/scan/KnownTexts.h"

namespace vndlp::engine {

bool KnownTexts::MakeKey(std::string_view bytes, uint64_t fileBytes, Key* key) {
  return MakeDigestKey("extracted document", {KeyNumber(fileBytes).view(), bytes}, key);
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

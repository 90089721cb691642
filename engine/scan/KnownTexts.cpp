/*
 * Builds the key of an extraction from the file's size and content digest, under a label of its
 * own.
 */
#include "engine/scan/KnownTexts.h"

namespace vndlp::engine {

bool KnownTexts::MakeKey(const cg::ContentDigest& content, uint64_t fileBytes, Key* key) {
  const std::string_view digest(reinterpret_cast<const char*>(content.data()), content.size());
  return MakeDigestKey("extracted document", {KeyNumber(fileBytes).view(), digest}, key);
}

}  // namespace vndlp::engine

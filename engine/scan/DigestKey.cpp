/*
 * Hashes the label first and then the parts in the caller's order, so reordering them gives
 * another key.
 */
#include "engine/scan/DigestKey.h"

#include "base/digest/FieldDigest.h"

namespace vndlp::engine {

bool MakeDigestKey(std::string_view label, std::initializer_list<std::string_view> parts,
                   DigestKey* key) {
  cg::FieldDigest digest;
  digest.Field(label);
  for (std::string_view part : parts) digest.Field(part);
  return digest.Finish(key);
}

}  // namespace vndlp::engine

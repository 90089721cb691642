// The keys of what an engine remembers of content it scanned (KnownMembers, KnownTexts,
// KnownMatches): a SHA-256 over a label and parts, each with its length first (cg::FieldDigest), so
// that no two inputs run together.
#ifndef VNDLP_ENGINE_SCAN_DIGESTKEY_H_
#define VNDLP_ENGINE_SCAN_DIGESTKEY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vndlp::engine {

using DigestKey = std::array<uint8_t, 32>;

// False when no digest could be made (then *key must not be used).
bool MakeDigestKey(std::string_view label, std::initializer_list<std::string_view> parts,
                   DigestKey* key);

// A number as the eight bytes of a key's part (least significant first).
struct KeyNumber {
  explicit KeyNumber(uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[i] = char(value >> (8 * i));
  }
  std::string_view view() const { return {bytes, sizeof(bytes)}; }
  char bytes[8];
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_DIGESTKEY_H_

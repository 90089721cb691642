// The keys of what an engine remembers of content it scanned (KnownMembers, KnownTexts): a SHA-256
// over a label and parts, each part with its length first, so that no two inputs run together.
#ifndef VNDLP_ENGINE_SCAN_DIGESTKEY_H_
#define VNDLP_ENGINE_SCAN_DIGESTKEY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace vndlp::engine {

using DigestKey = std::array<uint8_t, 32>;

struct DigestKeyHash {
  size_t operator()(const DigestKey& key) const {
    size_t value = 0;
    std::memcpy(&value, key.data(), sizeof(value));
    return value;
  }
};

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

// KnownMembers: the archive members an engine found clean, so that a member seen before (the same
// archive sent again with one member changed, a member that comes back in another archive) is not
// extracted and matched a second time.
//
// The engine decides every content node on its own, from its bytes, the part of the input it
// belongs to and which of the policy's channel conditions the input's channel meets (a member's
// name only appears in messages). A member is therefore known by a SHA-256 over those three, and
// what it holds (nested archives included) is covered by its bytes. Members are kept only from a
// scan that read everything (no limit cut in, no time ran out) and in which no target hit at all,
// and never when a password opened them. Each engine (one policy) has its own; a new policy starts
// empty.
//
// Bounded: at most `maxEntries` members, the least recently used one goes first. Thread-safe.
#ifndef VNDLP_ENGINE_SCAN_KNOWNMEMBERS_H_
#define VNDLP_ENGINE_SCAN_KNOWNMEMBERS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/scan/DigestKey.h"
#include "engine/scan/DigestLru.h"

namespace vndlp::engine {

class KnownMembers {
 public:
  using Key = DigestKey;

  struct Stats {
    uint64_t entries = 0;
    uint64_t maxEntries = 0;
    uint64_t hits = 0;    // members not extracted again
    uint64_t stored = 0;  // members kept
  };

  explicit KnownMembers(size_t maxEntries) : m_members(maxEntries) {}
  KnownMembers(const KnownMembers&) = delete;
  KnownMembers& operator=(const KnownMembers&) = delete;

  // The key of a member: `channelProfile` says which channel conditions the input meets, `field`
  // is the part of the input it belongs to. False when no digest could be made.
  static bool MakeKey(std::string_view channelProfile, uint32_t field, std::string_view bytes,
                      Key* key);

  // True (and counted) when the member was found clean before.
  bool Contains(const Key& key);
  void Remember(const std::vector<Key>& keys);
  void Clear();
  Stats GetStats();

 private:
  DigestLru<bool> m_members;  // one entry costs 1: the bound counts members
  std::atomic<uint64_t> m_stored{0};
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_KNOWNMEMBERS_H_

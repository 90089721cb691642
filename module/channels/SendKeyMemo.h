// SendKeyMemo: the send-count keys (SendKeyHasher) of files already hashed, by their content
// digest, so that a file sent again is looked up in the ledger without three MD5 passes over it.
//
// An entry is only made from one read of the file that fed both the keys and the content digest
// (ReleasedFileGate), so the keys it answers are those of the bytes the digest names; nothing about
// the file (its name, inode or times) takes part. The keys do not depend on the policy: entries
// outlive a policy load and are dropped when an administrator clears the verdict cache.
//
// Bounded: the kMaxEntries most recently used. Thread-safe.
#ifndef CG_CHANNELS_SENDKEYMEMO_H_
#define CG_CHANNELS_SENDKEYMEMO_H_

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "channels/ContentDigest.h"

namespace cg {

struct SendKeys {
  std::string key1k, key63k, keyRemain;
};

class SendKeyMemo {
 public:
  static constexpr size_t kMaxEntries = 4096;

  static SendKeyMemo& Instance();

  // True with *keys filled when the content was hashed before.
  bool Find(const ContentDigest& content, SendKeys* keys);
  void Remember(const ContentDigest& content, const SendKeys& keys);
  void Clear();
  size_t Size();

 private:
  struct Entry {
    ContentDigest content;
    SendKeys keys;
  };

  std::mutex m_lock;
  std::list<Entry> m_order;  // most recently used first
  std::unordered_map<ContentDigest, std::list<Entry>::iterator, DigestHash> m_entries;
};

}  // namespace cg

#endif  // CG_CHANNELS_SENDKEYMEMO_H_

// SendKeyMemo: the send-count keys (SendKeyHasher) of files already hashed, by their content
// digest, so that a file sent again is looked up in the ledger without three MD5 passes over it;
// and beside them the MD5 of the whole file that its incidents name, so that a file that hits a
// rule again gets its incident without a fourth pass.
//
// Keys are only kept from one read of the file that fed both the keys and the content digest
// (ReleasedFileGate), and an MD5 only from the bytes the digest was made of, when the file did not
// change since (VerdictProbe): what the memo answers is of the bytes the digest names; nothing
// about the file (its name, inode or times) takes part. Neither depends on the policy: entries
// outlive a policy load and are dropped when an administrator clears the verdict cache.
//
// Bounded: the kMaxEntries most recently used. Thread-safe.
#ifndef CG_CHANNELS_SENDKEYMEMO_H_
#define CG_CHANNELS_SENDKEYMEMO_H_

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/digest/ContentDigest.h"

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
  // True with *md5 (lower-case hex) filled when the whole file's MD5 was kept under `content`.
  bool FindFileMd5(const ContentDigest& content, std::string* md5);
  void RememberFileMd5(const ContentDigest& content, const std::string& md5);
  void Clear();
  size_t Size();

 private:
  struct Entry {
    ContentDigest content;
    SendKeys keys;
    bool hasKeys = false;
    std::string fileMd5;  // empty until known
  };

  // The entry of `content`, now the most recently used; made (dropping the least recently used
  // beyond the bound) when missing. REQUIRES: m_lock held.
  Entry& Touch(const ContentDigest& content);

  std::mutex m_lock;
  std::list<Entry> m_order;  // most recently used first
  std::unordered_map<ContentDigest, std::list<Entry>::iterator, DigestHash> m_entries;
};

}  // namespace cg

#endif  // CG_CHANNELS_SENDKEYMEMO_H_

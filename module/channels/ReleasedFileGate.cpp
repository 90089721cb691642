#include "channels/ReleasedFileGate.h"

#include "channels/SendKeyMemo.h"
#include "ledger/SendCountLedger.h"
#include "support/Log.h"

namespace cg {
namespace {

void AlsoDigest(void* digester, const void* bytes, size_t count) {
  static_cast<ContentDigester*>(digester)->Add(bytes, count);
}

// The ledger's answer for the file open as `fd` whose content digest is `wholeFile`.
bool CheckByContent(int fd, const ContentDigest& wholeFile, WhitelistItem* item) {
  SendCountLedger& ledger = SendCountLedger::Instance();
  if (!ledger.HasLibrary()) return false;
  SendKeys keys;
  if (!SendKeyMemo::Instance().Find(wholeFile, &keys)) {
    // One read feeds the keys and a digest of the same bytes: the keys are kept under the
    // digest of what they were made from, even when the file changed since `wholeFile`.
    SendKeyHasher hasher;
    ContentDigester digester;
    ContentDigest read{};
    if (!HashFileKeys(fd, &hasher, AlsoDigest, &digester) || hasher.AllKeysEmpty()) return false;
    keys = SendKeys{hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()};
    if (digester.Finish(&read)) SendKeyMemo::Instance().Remember(read, keys);
  }
  return ledger.CheckFileKeys(keys.key1k, keys.key63k, keys.keyRemain, item);
}

}  // namespace

bool ReleasedFileGate::Pass(const std::string& path, int fd, const ContentDigest* wholeFile) const {
  WhitelistItem item;
  const bool released =
      fd >= 0 && wholeFile != nullptr ? CheckByContent(fd, *wholeFile, &item)
      : fd >= 0                       ? SendCountLedger::Instance().CheckFileWhitelist(fd, &item)
                : SendCountLedger::Instance().CheckFileWhitelist(path.data(), path.size(), &item);
  if (!released || item.count <= 0) {
    return false;
  }
  // The file passes on the use taken for this send alone: when a concurrent send took the last
  // one first, or the database refused the take, it is scanned like any other file.
  if (!SendCountLedger::Instance().ConsumeWhitelistItem(item)) {
    LogLine(kLogRoutine,
            "[dlp][channelguard][base] no use of the released file could be taken, "
            "it is scanned: 1kmd5=" +
                item.key1k);
    return false;
  }
  LogLine(kLogRoutine, kReleasedPassHead + item.key1k + ",63kmd5=" + item.key63k +
                           ",remainmd5=" + item.keyRemain);
  return true;
}

}  // namespace cg

#include "channels/ReleasedFileGate.h"

#include "ledger/SendCountLedger.h"
#include "support/Log.h"

namespace cg {

bool ReleasedFileGate::Pass(const std::string& path, int fd) const {
  WhitelistItem item;
  const bool released =
      fd >= 0 ? SendCountLedger::Instance().CheckFileWhitelist(fd, &item)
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

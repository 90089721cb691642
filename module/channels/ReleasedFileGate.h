// The released-files gate of the controllers: a file an administrator released (the send-count
// ledger still grants it uses) passes unscanned on a use taken for this send, and only then.
//
// Threads: any; the ledger is thread-safe and a use is taken atomically across processes.
#ifndef CG_CHANNELS_RELEASEDFILEGATE_H_
#define CG_CHANNELS_RELEASEDFILEGATE_H_

#include <string>

#include "base/digest/ContentDigest.h"

namespace cg {

// The log line of a released file that passes unscanned starts with this (加白文件计数减1：1kmd5=).
inline constexpr const char* kReleasedPassHead =
    "\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6\xE8\xAE\xA1\xE6\x95\xB0\xE5\x87\x8F"
    "1\xEF\xBC\x9A"
    "1kmd5=";

class ReleasedFileGate {
 public:
  // When the ledger releases the file (its descriptor `fd` when open, else the file at `path`)
  // and one use of its grant could be taken for this send, logs it and answers true: the file
  // passes unscanned. A grant whose last use another send took first, or a take the database
  // refused, answers false (scan the file).
  //
  // `wholeFile`, when given, is the content digest of all of the file open as `fd`: the file's
  // keys are then taken from the keys hashed before for the same content (SendKeyMemo) instead of
  // hashing the file again, and a file hashed now has its keys kept for the next send.
  bool Pass(const std::string& path, int fd = -1, const ContentDigest* wholeFile = nullptr) const;
};

}  // namespace cg

#endif  // CG_CHANNELS_RELEASEDFILEGATE_H_

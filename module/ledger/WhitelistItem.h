// WhitelistItem: what the send-count ledger found out about one released file, kept by a channel
// until its decision is known so that it can take one use off the same grant.
#ifndef CG_LEDGER_WHITELISTITEM_H_
#define CG_LEDGER_WHITELISTITEM_H_

#include <cstdint>
#include <string>

namespace cg {

struct WhitelistItem {
  int32_t count = 0;     // the database's answer: 1 or more uses left, -1 expired, else no grant
  int64_t staffId = -1;  // the user the query was made for
  std::string key1k;     // the file's three keys (SendKeyHasher)
  std::string key63k;
  std::string keyRemain;
};

}  // namespace cg

#endif  // CG_LEDGER_WHITELISTITEM_H_

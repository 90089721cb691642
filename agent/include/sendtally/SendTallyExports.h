// The two exports of SendTally.so, the agent's send-count database, as its callers see them.
//
// Both take the staff id of the user, a 64-bit word that is always 0, and the three MD5 keys of a
// file (32 lower-case hexadecimal characters each, or empty) as pointer and byte length; a key
// need not be NUL-terminated, and an empty key passes length 0 (its pointer may then be null).
//
//   GetSendCountEx  the uses the user has left for the file: 1 or more uses left (the file is
//                   released); -1 the grant has expired; 0 no grant (none, used up, or a query
//                   that could not be answered).
//   UpdateItemEx    takes one use off the user's grant of the file, atomically across threads and
//                   processes; 1 when a use was taken, 0 when there was none to take.
//
// Both may be called from any number of threads and processes at once.
#ifndef SENDTALLY_SENDTALLYEXPORTS_H_
#define SENDTALLY_SENDTALLYEXPORTS_H_

#include <cstdint>

namespace sendtally {

inline constexpr const char* kGetSendCountExport = "GetSendCountEx";
inline constexpr const char* kUpdateItemExport = "UpdateItemEx";

using PFuncGetSendCountEx = int32_t (*)(int64_t staffId, int64_t reserved, const char* key1k,
                                        uint32_t key1kLength, const char* key63k,
                                        uint32_t key63kLength, const char* keyRemain,
                                        uint32_t keyRemainLength);
using PFuncUpdateItemEx = PFuncGetSendCountEx;

}  // namespace sendtally

#endif  // SENDTALLY_SENDTALLYEXPORTS_H_

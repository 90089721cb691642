// A stand-in for SendTally.so whose answers the test sets, so that the ledger can be shown every
// answer the database may give (also those the real one never gives, such as -2). It records the
// last call of each export.
#include <cstdint>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Call {
  int calls = 0;
  int64_t staffId = 0;
  int64_t reserved = -1;
  std::string key1k, key63k, keyRemain;
  uint32_t length1k = 0, length63k = 0, lengthRemain = 0;
};

std::mutex g_mutex;
int32_t g_count = 0;
int32_t g_update = 1;
Call g_query, g_update_call;

void Record(Call* call, int64_t staffId, int64_t reserved, const char* k1, uint32_t l1,
            const char* k63, uint32_t l63, const char* kr, uint32_t lr) {
  ++call->calls;
  call->staffId = staffId;
  call->reserved = reserved;
  call->key1k.assign(k1 != nullptr ? k1 : "", l1);
  call->key63k.assign(k63 != nullptr ? k63 : "", l63);
  call->keyRemain.assign(kr != nullptr ? kr : "", lr);
  call->length1k = l1;
  call->length63k = l63;
  call->lengthRemain = lr;
}

}  // namespace

FAKE_EXPORT int32_t GetSendCountEx(int64_t staffId, int64_t reserved, const char* k1, uint32_t l1,
                                   const char* k63, uint32_t l63, const char* kr, uint32_t lr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(&g_query, staffId, reserved, k1, l1, k63, l63, kr, lr);
  return g_count;
}

FAKE_EXPORT int32_t UpdateItemEx(int64_t staffId, int64_t reserved, const char* k1, uint32_t l1,
                                 const char* k63, uint32_t l63, const char* kr, uint32_t lr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(&g_update_call, staffId, reserved, k1, l1, k63, l63, kr, lr);
  return g_update;
}

FAKE_EXPORT void FakeTallyAnswer(int32_t count, int32_t update) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_count = count;
  g_update = update;
  g_query = Call{};
  g_update_call = Call{};
}

// Copies the last call of GetSendCountEx (query true) or UpdateItemEx into the given fields;
// answers the number of calls since the last FakeTallyAnswer.
FAKE_EXPORT int FakeTallyLastCall(bool query, int64_t* staffId, int64_t* reserved, char* k1,
                                  char* k63, char* kr, uint32_t* lengths) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Call& c = query ? g_query : g_update_call;
  *staffId = c.staffId;
  *reserved = c.reserved;
  c.key1k.copy(k1, 64);
  k1[std::min<size_t>(c.key1k.size(), 64)] = '\0';
  c.key63k.copy(k63, 64);
  k63[std::min<size_t>(c.key63k.size(), 64)] = '\0';
  c.keyRemain.copy(kr, 64);
  kr[std::min<size_t>(c.keyRemain.size(), 64)] = '\0';
  lengths[0] = c.length1k;
  lengths[1] = c.length63k;
  lengths[2] = c.lengthRemain;
  return c.calls;
}

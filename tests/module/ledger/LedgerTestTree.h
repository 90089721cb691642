// The world of a ledger test: the real framework (KORBase.so from the build's tree) loaded with a
// temporary agent root whose conf/agent.conf names the logged-on user, and the stand-in database
// library whose answers the test sets.
#ifndef CG_TESTS_LEDGER_LEDGERTESTTREE_H_
#define CG_TESTS_LEDGER_LEDGERTESTTREE_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tests/agent/KorBaseTestTree.h"

namespace cg::testing {

inline void WriteAgentConf(const std::string& baseSection) {
  kortest::ReplaceFile(kortest::Tree().ConfigFile(), "[base]\n" + baseSection + "\n");
}

// Waits up to `timeout` for `done` to hold.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The stand-in library (FAKE_SEND_TALLY is its path) and its setters.
struct FakeTally {
  struct Call {
    int calls = 0;
    int64_t staffId = 0;
    int64_t reserved = -1;
    std::string key1k, key63k, keyRemain;
    uint32_t lengths[3] = {};
  };

  FakeTally() {
    handle = dlopen(FAKE_SEND_TALLY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    answer = reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(handle, "FakeTallyAnswer"));
    lastCall = reinterpret_cast<int (*)(bool, int64_t*, int64_t*, char*, char*, char*, uint32_t*)>(
        dlsym(handle, "FakeTallyLastCall"));
  }
  ~FakeTally() {
    if (handle != nullptr) dlclose(handle);
  }
  void Answer(int32_t count, int32_t update = 1) { answer(count, update); }
  Call Last(bool query) {
    Call c;
    char k1[65], k63[65], kr[65];
    c.calls = lastCall(query, &c.staffId, &c.reserved, k1, k63, kr, c.lengths);
    c.key1k = k1;
    c.key63k = k63;
    c.keyRemain = kr;
    return c;
  }

  void* handle = nullptr;
  void (*answer)(int32_t, int32_t) = nullptr;
  int (*lastCall)(bool, int64_t*, int64_t*, char*, char*, char*, uint32_t*) = nullptr;
};

}  // namespace cg::testing

#endif  // CG_TESTS_LEDGER_LEDGERTESTTREE_H_

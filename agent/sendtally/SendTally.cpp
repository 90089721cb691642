// SendTally.so: the send-count database of the agent. ChannelGuard's ledger asks it how many uses
// a user has left for a released file (GetSendCountEx) and takes one off after the file passed
// (UpdateItemEx); dlpagent's "grant" commands write the grants through the same store.
//
// The database lives in the agent tree this library belongs to: $CG_AGENT_ROOT when set, else two
// folders above the library (DIR/dlp/x86/SendTally.so). Calls arrive on many threads at once; each
// borrows a connection from a small pool, so no call waits for another inside this process (SQLite
// serialises the writers of all processes). A process that forks drops the connections it
// inherited instead of using them (SQLite connections must not cross a fork).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "GrantStore.h"
#include "sendtally/SendTallyExports.h"
#include "platform/Paths.h"

#define SENDTALLY_EXPORT extern "C" __attribute__((visibility("default")))

namespace sendtally {
namespace {

constexpr uint32_t kMaxKeyLength = 64;
constexpr size_t kPooledConnections = 8;

std::string AgentRoot() {
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') return env;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AgentRoot), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  const std::string library = real ? real.get() : info.dli_fname;
  return cg::platform::DirName(cg::platform::DirName(cg::platform::DirName(library)));
}

class ConnectionPool {
 public:
  std::unique_ptr<CGrantStore> Acquire() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ForgetInheritedLocked();
      if (!m_vIdle.empty()) {
        std::unique_ptr<CGrantStore> store = std::move(m_vIdle.back());
        m_vIdle.pop_back();
        return store;
      }
    }
    cg::Result<std::unique_ptr<CGrantStore>> opened = CGrantStore::Open(DatabasePath());
    return opened.ok() ? std::move(*opened) : nullptr;
  }
  void Release(std::unique_ptr<CGrantStore> store) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetInheritedLocked();
    if (store != nullptr && m_vIdle.size() < kPooledConnections) {
      m_vIdle.push_back(std::move(store));
    }
  }

 private:
  const std::string& DatabasePath() {
    static const std::string path = GrantDatabasePath(AgentRoot());
    return path;
  }
  // Connections opened by the parent of a forked process are left alone (never closed here).
  void ForgetInheritedLocked() {
    if (m_pid == getpid()) return;
    for (auto& store : m_vIdle) store.release();
    m_vIdle.clear();
    m_pid = getpid();
  }

  std::mutex m_mutex;
  pid_t m_pid = getpid();
  std::vector<std::unique_ptr<CGrantStore>> m_vIdle;
};

ConnectionPool& Pool() {
  static ConnectionPool pool;
  return pool;
}

// The keys of one call; false when a key is longer than a key can be or its pointer is missing.
bool ReadKeys(const char* key1k, uint32_t length1k, const char* key63k, uint32_t length63k,
              const char* keyRemain, uint32_t lengthRemain, SendKeys* keys) {
  auto read = [](const char* text, uint32_t length, std::string* out) {
    if (length > kMaxKeyLength || (length > 0 && text == nullptr)) return false;
    out->assign(length > 0 ? text : "", length);
    return true;
  };
  return read(key1k, length1k, &keys->key1k) && read(key63k, length63k, &keys->key63k) &&
         read(keyRemain, lengthRemain, &keys->keyRemain) && !keys->key1k.empty();
}

template <typename Work>
auto WithStore(Work work) -> decltype(work(std::declval<CGrantStore&>())) {
  std::unique_ptr<CGrantStore> store = Pool().Acquire();
  if (store == nullptr) return {};
  auto answer = work(*store);
  Pool().Release(std::move(store));
  return answer;
}

}  // namespace
}  // namespace sendtally

SENDTALLY_EXPORT int32_t GetSendCountEx(int64_t staffId, int64_t reserved, const char* key1k,
                                        uint32_t key1kLength, const char* key63k,
                                        uint32_t key63kLength, const char* keyRemain,
                                        uint32_t keyRemainLength) {
  (void)reserved;
  sendtally::SendKeys keys;
  if (!sendtally::ReadKeys(key1k, key1kLength, key63k, key63kLength, keyRemain, keyRemainLength,
                           &keys)) {
    return 0;
  }
  return sendtally::WithStore(
      [&](sendtally::CGrantStore& store) { return store.RemainingUses(staffId, keys); });
}

SENDTALLY_EXPORT int32_t UpdateItemEx(int64_t staffId, int64_t reserved, const char* key1k,
                                      uint32_t key1kLength, const char* key63k,
                                      uint32_t key63kLength, const char* keyRemain,
                                      uint32_t keyRemainLength) {
  (void)reserved;
  sendtally::SendKeys keys;
  if (!sendtally::ReadKeys(key1k, key1kLength, key63k, key63kLength, keyRemain, keyRemainLength,
                           &keys)) {
    return 0;
  }
  return sendtally::WithStore([&](sendtally::CGrantStore& store) {
    return store.TakeOneUse(staffId, keys) ? int32_t(1) : int32_t(0);
  });
}

// The export types must stay those the ledger calls.
static_assert(std::is_same_v<decltype(&GetSendCountEx), sendtally::PFuncGetSendCountEx>);
static_assert(std::is_same_v<decltype(&UpdateItemEx), sendtally::PFuncUpdateItemEx>);

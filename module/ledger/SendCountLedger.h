// SendCountLedger: the module's one gateway to the agent's send-count database (SendTally.so). An
// administrator releases a file so that a user may send it a number of times (or until a day)
// without a scan; the ledger tells a channel whether a file is released for the logged-on user
// and, once the channel has let it pass, takes one use off.
//
// A file is known by its three keys (SendKeyHasher). The user is the staff id of the agent's
// common configuration ("user_infos_staff_id" of section "base"); the ledger reads it on first
// need and the login observer (CLoginChange) keeps it current. -1 means not yet known, and a
// query with -1 reads the configuration again.
//
// Without SendTally.so (or its GetSendCountEx) nothing is released and nothing is logged.
//
// Threads: every operation may be called from any thread at once. Only the staff id is locked;
// the database's exports are called without a lock.
#ifndef CG_LEDGER_SENDCOUNTLEDGER_H_
#define CG_LEDGER_SENDCOUNTLEDGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sendtally/SendTallyExports.h"
#include "ledger/SendKeyHasher.h"
#include "ledger/WhitelistItem.h"
#include "platform/Module.h"

namespace cg {

struct LoginObserverRegistration;

class SendCountLedger {
 public:
  // The process-wide ledger over DIR/dlp/x86/SendTally.so below the agent's folder, created on
  // first use (thread-safe) and kept until the module unloads.
  static SendCountLedger& Instance();

  // A ledger over the library at `libraryPath` (empty: none), registered for login changes when
  // the framework is there. Tests and tools make their own; the module uses Instance(). The
  // destructor ends the registration (waiting for a notification in progress) and lets the
  // library go. REQUIRES: no other thread uses the ledger when it is destroyed.
  explicit SendCountLedger(const std::string& libraryPath);
  ~SendCountLedger();
  SendCountLedger(const SendCountLedger&) = delete;
  SendCountLedger& operator=(const SendCountLedger&) = delete;

  // True when the file at `path` (narrow path in the process's code page, `pathLength` bytes, not
  // necessarily terminated) is released for the current user; fills *item with the answer, the
  // keys and the staff id used. A missing, unreadable or empty file is never released (and *item
  // is left alone). Logs the query.
  bool CheckFileWhitelist(const char* path, size_t pathLength, WhitelistItem* item);
  // The same for a file already open as `fd` (the caller's descriptor of the file).
  bool CheckFileWhitelist(int fd, WhitelistItem* item);
  // The same for a file whose keys were hashed before (all three empty: never released).
  bool CheckFileKeys(const std::string& key1k, const std::string& key63k,
                     const std::string& keyRemain, WhitelistItem* item);

  // The same for `length` bytes in memory: *released and the answer are true when they are
  // released. Missing or empty bytes leave *released and *item alone and answer false.
  bool CheckDataWhitelist(const void* bytes, size_t length, bool* released, WhitelistItem* item);

  // Takes one use off the grant the item was found with. True when the database took one.
  // Callers call it only after their channel decided to let the file pass.
  bool ConsumeWhitelistItem(const WhitelistItem& item);

  // The staff id for a query: the stored one, read from the configuration first when it is -1.
  int64_t CurrentStaffId();
  // Stores a staff id (the login observer's change notification).
  void SetStaffId(int64_t staffId);

  // Whether the library and its exports were found, and whether login changes reach the ledger.
  bool HasLibrary() const { return m_pGetCount != nullptr; }
  bool HasUpdate() const { return m_pUpdate != nullptr; }
  bool ObservesLogins() const { return m_pLogin != nullptr; }

 private:
  // Queries the database with the hashed keys and fills the item; logs `logHead` + the keys +
  // the verdict (`noGrantText` when there is no grant).
  int32_t Query(const std::string& k1, const std::string& k63, const std::string& kr,
                const char* logHead, const char* noGrantText, WhitelistItem* item);
  int32_t Query(const SendKeyHasher& hasher, const char* logHead, const char* noGrantText,
                WhitelistItem* item) {
    return Query(hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain(), logHead, noGrantText, item);
  }

  platform::ModuleHandle m_hModule = nullptr;
  sendtally::PFuncGetSendCountEx m_pGetCount = nullptr;
  sendtally::PFuncUpdateItemEx m_pUpdate = nullptr;
  std::unique_ptr<LoginObserverRegistration> m_pLogin;
  std::mutex m_lock;  // guards m_i64StaffId
  int64_t m_i64StaffId = -1;
};

// The staff id of the agent's common configuration ("user_infos_staff_id" of "base"); -1 when the
// key or the framework is missing.
int64_t ReadConfiguredStaffId();

}  // namespace cg

#endif  // CG_LEDGER_SENDCOUNTLEDGER_H_

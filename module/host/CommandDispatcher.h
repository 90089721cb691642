// CommandDispatcher: the one router between the local RPC interface and the channel controllers.
// It owns the five controllers and the PolicyStore they share, routes every numbered command to
// the controller of its channel, and handles command 10001 (the policy push) itself.
#ifndef CG_HOST_COMMANDDISPATCHER_H_
#define CG_HOST_COMMANDDISPATCHER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/BaseCtrl.h"
#include "host/rpc/DispatchTarget.h"
#include "platform/Event.h"
#include "policystate/PolicyState.h"
#include "policy/PolicyStore.h"

namespace cg::host {

inline constexpr uint32_t kCommandPrint = 1;
inline constexpr uint32_t kCommandFileAccess = 2;
inline constexpr uint32_t kCommandBurn = 3;
inline constexpr uint32_t kCommandIM = 6;
inline constexpr uint32_t kCommandFileDispatch = 7;
inline constexpr uint32_t kCommandOutlook = 8;
inline constexpr uint32_t kCommandPolicy = 10001;
// The verdict cache: the first buffer "stats" (the reply is its JSON) or "clear"; only those who
// may push a policy may send it.
inline constexpr uint32_t kCommandVerdictCache = 10002;

class CommandDispatcher : public IDispatchTarget {
 public:
  CommandDispatcher();
  ~CommandDispatcher() override;
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Creates the controllers in the order print, file access, Outlook, instant messaging, file
  // dispatch. REQUIRES: called once, before the RPC server starts.
  void CreateControllers();

  // Routes one command; answers 0, or kDispatchAccessDenied for a policy push or a verdict-cache
  // request from an account that may not change the policy. Other commands above 10001 and those
  // without a controller are ignored silently. Thread-safe.
  uint32_t Dispatch(uint32_t command, const uint8_t* first, uint32_t firstLength,
                    const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                    uint32_t* replyLength) override;

  // Loads the policy text in `buffer` (need not be NUL-terminated). A push that does not load
  // keeps the policy in force. With a state folder (UsePolicyState), a loaded envelope is stored
  // for the next start and the outcome is written to the status file.
  void InitPolicy(const uint8_t* buffer, uint32_t length);

  // Keeps the policy's state in `folder` from now on and restores the policy stored there, if
  // any (a damaged one is refused like a bad push, and logged). REQUIRES: called once, before the
  // RPC server starts.
  void UsePolicyState(const std::string& folder);

  // What the status file holds: the policy in force and the last refused push. Thread-safe.
  PolicyStatus CurrentPolicyStatus() const;

  // Sets the stop event (library detach).
  void Stop();
  bool Stopping() const { return m_stopEvent.IsSet(); }

  PolicyStore& policyStore() { return m_policyStore; }

  // Tests put a controller of their own into a slot. REQUIRES: before any Dispatch.
  void SetControllerForTesting(uint32_t command, CBaseCtrl* controller);

 private:
  // A verdict-cache request ("stats" or "clear"): the stats as JSON in the reply (its length set
  // to the text's; 0 for an unknown request). Answers 0.
  uint32_t VerdictCacheRequest(const uint8_t* first, uint32_t firstLength, uint8_t* reply,
                               uint32_t* replyLength);
  CBaseCtrl* ControllerFor(uint32_t command) const;
  // Loads `envelope` and records the outcome; `source` says where it came from.
  // REQUIRES: m_pushMutex held.
  bool LoadAndRecord(const std::string& envelope, const char* source, const std::string& pushedAt);
  void WriteStatus();  // REQUIRES: m_pushMutex held
  CBaseCtrl* Own(std::unique_ptr<CBaseCtrl> controller);

  platform::Event m_stopEvent{/*manualReset=*/true};
  CBaseCtrl* m_pPrintCtrl = nullptr;
  CBaseCtrl* m_pFileAccessCtrl = nullptr;
  CBaseCtrl* m_pOutlookCtrl = nullptr;
  CBaseCtrl* m_pIMCtrl = nullptr;
  CBaseCtrl* m_pFileScanCtrl = nullptr;
  PolicyStore m_policyStore;
  // Serialises pushes, so that the status and the stored policy follow the store's order.
  mutable std::mutex m_pushMutex;
  std::optional<PolicyStateFiles> m_stateFiles;  // guarded by m_pushMutex
  PolicyStatus m_status;                         // guarded by m_pushMutex
  // The controllers CreateControllers made; they live as long as the dispatcher, that is until
  // the module unloads (tests' controllers in the slots are not owned).
  std::vector<std::unique_ptr<CBaseCtrl>> m_ownedControllers;
};

// The engine configuration folder: the host executable's folder followed by "/dlpsdk/conf/", in
// the path's own (UTF-8) bytes.
std::string EngineConfigFolder();

}  // namespace cg::host

#endif  // CG_HOST_COMMANDDISPATCHER_H_

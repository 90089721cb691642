// CLoginChange: the observer that keeps the send-count ledger's staff id current. The ledger
// subscribes it to the key "user_infos_staff_id" of the framework's common configuration; when
// another user logs on to the agent that key changes, and the observer reads the new value from
// section "base" (-1 when the key is gone) into the ledger.
//
// Notifications arrive on the framework's notification thread. The framework holds a reference
// while the subscription lasts; the ledger detaches the observer before it goes, and a detached
// observer touches nothing.
#ifndef CG_LEDGER_LOGINCHANGE_H_
#define CG_LEDGER_LOGINCHANGE_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "kor/KORBase.h"
#include "kor/KORModules.h"

namespace cg {

class SendCountLedger;

inline constexpr char16_t kStaffIdSection[] = u"base";
inline constexpr char16_t kStaffIdKey[] = u"user_infos_staff_id";

class CLoginChange
    : public NsCommonConfig::DefaultEventObserverImpl<CLoginChange,
                                                      Base::default_object_creator<CLoginChange>> {
 public:
  CLoginChange(Base::SmartPtr<NsCommonConfig::IConfigSection> section, SendCountLedger* ledger);

  // Reloads the staff id into the ledger when `key` is exactly "user_infos_staff_id"; the second
  // argument is not used. Answers 0.
  int32_t OnChange(const char16_t* key, uint32_t reserved) override;

  // Cuts the link to the ledger; waits for a notification in progress. Later notifications do
  // nothing.
  void Detach();

 private:
  Base::SmartPtr<NsCommonConfig::IConfigSection> m_pSection;
  std::mutex m_lock;  // guards m_pLedger, held while a notification uses it
  SendCountLedger* m_pLedger;
};

// The registration the ledger keeps: the section, the configuration's event source, the observer.
struct LoginObserverRegistration {
  Base::SmartPtr<NsCommonConfig::IConfigSection> section;
  Base::SmartPtr<NsCommonConfig::IConfigEventSource> events;
  Base::SmartPtr<CLoginChange> observer;
  ~LoginObserverRegistration();
};

// Subscribes a new observer for `ledger`. Null when the framework, its configuration module, the
// section, the event source or the subscription is missing or fails (nothing is logged).
std::unique_ptr<LoginObserverRegistration> RegisterLoginObserver(SendCountLedger* ledger);

}  // namespace cg

#endif  // CG_LEDGER_LOGINCHANGE_H_

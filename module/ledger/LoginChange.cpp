#include "ledger/LoginChange.h"

#include <string_view>

#include "ledger/SendCountLedger.h"
#include "support/Framework.h"

namespace cg {

CLoginChange::CLoginChange(Base::SmartPtr<NsCommonConfig::IConfigSection> section,
                           SendCountLedger* ledger)
    : m_pSection(std::move(section)), m_pLedger(ledger) {}

int32_t CLoginChange::OnChange(const char16_t* key, uint32_t reserved) {
  (void)reserved;
  if (key == nullptr || std::u16string_view(key) != kStaffIdKey) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pLedger == nullptr || !m_pSection) return 0;
  m_pLedger->SetStaffId(m_pSection->GetInt64(kStaffIdKey, -1));
  return 0;
}

void CLoginChange::Detach() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pLedger = nullptr;
}

LoginObserverRegistration::~LoginObserverRegistration() {
  if (!observer) return;
  observer->Detach();
  if (events) events->Unsubscribe(kStaffIdKey, observer.get());
}

std::unique_ptr<LoginObserverRegistration> RegisterLoginObserver(SendCountLedger* ledger) {
  auto config = GetModuleInterface<NsCommonConfig::ICommonConfig>(
      kModuleCommonConfig, NsCommonConfig::IID_ICommonConfig);
  if (!config) return nullptr;
  auto registration = std::make_unique<LoginObserverRegistration>();
  if (config->GetSection(kStaffIdSection, reinterpret_cast<NsCommonConfig::IConfigSection**>(
                                              registration->section.Receive())) != Base::KOR_OK ||
      !registration->section) {
    return nullptr;
  }
  if (config->GetEventSource(reinterpret_cast<NsCommonConfig::IConfigEventSource**>(
          registration->events.Receive())) != Base::KOR_OK ||
      !registration->events) {
    return nullptr;
  }
  registration->observer =
      Base::SmartPtr<CLoginChange>(CLoginChange::CreateObject(registration->section, ledger));
  if (!registration->observer) return nullptr;
  if (registration->events->Init() != Base::KOR_OK) return nullptr;
  if (registration->events->Subscribe(kStaffIdKey, registration->observer.get()) != Base::KOR_OK) {
    return nullptr;
  }
  return registration;
}

}  // namespace cg

/*
 * Records window requests to a file and passes user actions on to registered receivers. The
 * receiver list is the state shared under the mutex; window ids come from an atomic counter, so
 * ShowWindow takes no lock. The factory hands out references to the one manager kept by the
 * process objects.
 */
#include "PopWinManager.h"

#include <cstring>

#include "CallRecorder.h"
#include "Objects.h"
#include "ProcessObjects.h"

namespace korbase {

CPopWinManager::CPopWinManager(std::string recordFile) : m_recordFile(std::move(recordFile)) {}

CPopWinManager::~CPopWinManager() {
  // A receiver's library may have been unloaded already, so a plain Release through the smart
  // pointer could jump into unmapped code.
  for (auto& receiver : m_receivers) ReleaseForeign(receiver);
}

Base::KORRESULT CPopWinManager::ShowWindow(const char* json, uint32_t* windowId) {
  if (json == nullptr || windowId == nullptr) return Base::KOR_E_INVALIDARG;
  size_t length = std::strlen(json);
  if (length > kMaxRecordedText) return Base::KOR_E_INVALIDARG;
  // The id is used up even when recording fails: if the request with id 3 cannot be recorded, the
  // next one gets 4. *windowId is set only on success.
  uint32_t id = ++m_lastWindowId;
  if (!RecordCall(
          m_recordFile, "ShowWindow",
          {NumberField("window_id", id), TextField("json", std::string_view(json, length))})) {
    return Base::KOR_E_FAIL;
  }
  *windowId = id;
  return Base::KOR_OK;
}

Base::KORRESULT CPopWinManager::NotifyAction(uint32_t number, uint32_t actionType,
                                             uint32_t windowId, const char* key) {
  std::vector<Base::SmartPtr<PopUpWindow::IActionReciver>> receivers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy holds a reference to each receiver, so the callbacks run without the lock and may
    // themselves register or unregister. A receiver unregistered during the loop can still get
    // this action.
    receivers = m_receivers;
  }
  for (const auto& receiver : receivers) {
    receiver->OnAction(number, actionType, windowId, key != nullptr ? key : "");
  }
  return Base::KOR_OK;
}

Base::KORRESULT CPopWinManager::RegisterReceiver(PopUpWindow::IActionReciver* receiver) {
  if (receiver == nullptr) return Base::KOR_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& held : m_receivers) {
    // Compared by pointer; a repeated registration succeeds and takes no second reference.
    if (held.get() == receiver) return Base::KOR_OK;
  }
  m_receivers.push_back(Hold(receiver));
  return Base::KOR_OK;
}

Base::KORRESULT CPopWinManager::UnregisterReceiver(PopUpWindow::IActionReciver* receiver) {
  if (receiver == nullptr) return Base::KOR_E_INVALIDARG;
  decltype(m_receivers)::value_type dropped;  // released outside the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_receivers.begin(); it != m_receivers.end(); ++it) {
      if (it->get() == receiver) {
        // Moved out first, so erase destroys an empty pointer and the Release, which may run the
        // receiver's own code, happens when the method returns.
        dropped = std::move(*it);
        m_receivers.erase(it);
        break;
      }
    }
  }
  return dropped ? Base::KOR_OK : Base::KOR_E_INVALIDARG;
}

Base::KORRESULT CreatePopWinManagerObject(const Base::KORGUID* iid, void** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  if (iid == nullptr || !(*iid == PopUpWindow::IID_IPopWinManager)) return Base::KOR_E_NOINTERFACE;
  Base::SmartPtr<CPopWinManager> manager = SharedPopWinManager();
  // Empty once the process objects are being destroyed.
  if (!manager) return Base::KOR_E_FAIL;
  // Adds the caller's reference; the local one is given back on return.
  return HandOutShared<PopUpWindow::IPopWinManager>(manager.get(), out);
}

}  // namespace korbase

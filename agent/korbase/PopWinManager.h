// "module.popwinmgr": one popup manager per process. Receivers are held (a reference each) until
// the manager goes at unload; NotifyAction calls every receiver, in registration order, on the
// caller's thread and outside the manager's lock. ShowWindow records the request (op
// "ShowWindow", "window_id", "json") and answers a new window id (1, 2, ...). Thread-safe.
#ifndef KORBASE_POPWINMANAGER_H_
#define KORBASE_POPWINMANAGER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kor/KORModules.h"

namespace korbase {

class CPopWinManager : public Base::CKORObjectImpl<CPopWinManager, PopUpWindow::IPopWinManager,
                                                   PopUpWindow::IID_IPopWinManager> {
 public:
  explicit CPopWinManager(std::string recordFile);
  ~CPopWinManager() override;

  // KOR_E_INVALIDARG for a null json or id, or a json longer than kMaxRecordedText; KOR_E_FAIL
  // when the request cannot be recorded.
  Base::KORRESULT ShowWindow(const char* json, uint32_t* windowId) override;
  // A null key reaches the receivers as "".
  Base::KORRESULT NotifyAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                               const char* key) override;
  // KOR_E_INVALIDARG for null; a receiver registered twice is called once.
  Base::KORRESULT RegisterReceiver(PopUpWindow::IActionReciver* receiver) override;
  Base::KORRESULT UnregisterReceiver(PopUpWindow::IActionReciver* receiver) override;

 private:
  const std::string m_recordFile;
  std::atomic<uint32_t> m_lastWindowId{0};
  std::mutex m_mutex;
  std::vector<Base::SmartPtr<PopUpWindow::IActionReciver>> m_receivers;
};

// The factory of "module.popwinmgr": IID_IPopWinManager.
Base::KORRESULT CreatePopWinManagerObject(const Base::KORGUID* iid, void** out);

}  // namespace korbase

#endif  // KORBASE_POPWINMANAGER_H_

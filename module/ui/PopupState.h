// A controller's popup state: the framework's popup manager and the result receiver registered
// with it, which writes what the user did with the manager's windows to standard output.
#ifndef CG_UI_POPUPSTATE_H_
#define CG_UI_POPUPSTATE_H_

#include "kor/KORBase.h"
#include "kor/KORModules.h"

namespace cg {

class CPopupState {
 public:
  // Obtains the popup manager and registers a new receiver with it. Answers false when the
  // framework has no popup manager; the controller then works on without a receiver.
  bool Init();
  // Gives the receiver back to the manager: the module may unload before the framework.
  ~CPopupState();

 private:
  Base::SmartPtr<PopUpWindow::IPopWinManager> m_pManager;
  Base::SmartPtr<PopUpWindow::IActionReciver> m_pReceiver;
};

}  // namespace cg

#endif  // CG_UI_POPUPSTATE_H_

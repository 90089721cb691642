/*
 * Registers a receiver with the popup manager and takes it back on destruction; the destructor
 * tests both pointers because Init returns before making a receiver when there is no manager.
 */
#include "ui/PopupState.h"

#include "support/Framework.h"
#include "ui/ActionReciver.h"

namespace cg {

CPopupState::~CPopupState() {
  if (m_pManager && m_pReceiver) m_pManager->UnregisterReceiver(m_pReceiver.get());
}

bool CPopupState::Init() {
  m_pManager = GetModuleInterface<PopUpWindow::IPopWinManager>(kModulePopWinMgr,
                                                               PopUpWindow::IID_IPopWinManager);
  if (!m_pManager) return false;
  m_pReceiver = Base::SmartPtr<PopUpWindow::IActionReciver>(CActionReciver::CreateObject());
  m_pManager->RegisterReceiver(m_pReceiver.get());
  return true;
}

}  // namespace cg

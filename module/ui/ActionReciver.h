// CActionReciver: the receiver a controller registers with the framework's popup manager. It
// writes every reported action to the process's standard output and keeps no state; the decision
// of a confirmation does not depend on it.
#ifndef CG_UI_ACTIONRECIVER_H_
#define CG_UI_ACTIONRECIVER_H_

#include <cstdint>
#include <string>

#include "kor/KORModules.h"

namespace cg {

class CActionReciver : public PopUpWindow::defaultActionReciverImpl<CActionReciver> {
 public:
  // Writes "Result:windowId=<id>，key=<key>" and the line of the action type; thread-safe.
  void OnAction(uint32_t number, uint32_t actionType, uint32_t windowId, const char* key) override;

  // The two lines OnAction writes, for tests.
  static std::string FormatAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                                  const char* key);
};

}  // namespace cg

#endif  // CG_UI_ACTIONRECIVER_H_

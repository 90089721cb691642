// CBaseCtrl: the base of the five channel controllers. The dispatcher reaches a controller only
// through HandleCommand (slot 1; slot 0 is the destructor).
#ifndef CG_CHANNELS_BASECTRL_H_
#define CG_CHANNELS_BASECTRL_H_

#include <cstdint>

namespace cg {

class CBaseCtrl {
 public:
  virtual ~CBaseCtrl() = default;

  // Handles one command of the controller's channel. `reply` and `replyLength` are both null for
  // a one-way call. The buffers are valid only during the call and are not NUL-terminated.
  // Answers 0; the decision travels in the reply. Thread-safe: many calls run at once.
  virtual uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                 const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                 uint32_t* replyLength) = 0;
};

}  // namespace cg

#endif  // CG_CHANNELS_BASECTRL_H_

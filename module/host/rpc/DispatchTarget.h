// What the RPC server routines hand their calls to. The command dispatcher implements it; tests
// give the server a recording target.
#ifndef CG_HOST_RPC_DISPATCHTARGET_H_
#define CG_HOST_RPC_DISPATCHTARGET_H_

#include <cstdint>

namespace cg::host {

// The RPC status of a call refused for its caller (the RPC runtime's access-denied number).
inline constexpr uint32_t kDispatchAccessDenied = 5;

class IDispatchTarget {
 public:
  virtual ~IDispatchTarget() = default;

  // Handles one numbered command. The buffers belong to the caller and are valid only during the
  // call; none is NUL-terminated. `reply` and `replyLength` are both null for a one-way call;
  // otherwise `reply` holds *replyLength bytes, which a handler may write and whose length it may
  // change (never above the size it was given). Answers the RPC status: 0, or
  // kDispatchAccessDenied for a command the calling account may not run (nothing was done).
  // Thread-safe: called on many RPC threads at once.
  virtual uint32_t Dispatch(uint32_t command, const uint8_t* first, uint32_t firstLength,
                            const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                            uint32_t* replyLength) = 0;
};

}  // namespace cg::host

#endif  // CG_HOST_RPC_DISPATCHTARGET_H_

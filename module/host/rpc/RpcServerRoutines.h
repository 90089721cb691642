// The three server routines of the interface: what runs for one call once the server has read
// and checked its frame. Each takes the call's binding first, as the RPC routines take their
// binding handle, and answers the RPC status: 0, or what the dispatch target refused the call with.
#ifndef CG_HOST_RPC_RPCSERVERROUTINES_H_
#define CG_HOST_RPC_RPCSERVERROUTINES_H_

#include <cstdint>
#include <string_view>

#include "host/rpc/DispatchTarget.h"
#include "platform/CallerIdentity.h"

namespace cg::host {

// What a server routine knows about its call.
struct RpcBinding {
  IDispatchTarget* target = nullptr;
  platform::CallerIdentity caller;
};

// Procedure 0: debug line "==VN==Command1:%d\n", then Dispatch with all seven values.
// REQUIRES: the buffers hold their lengths; `reply` holds *replyLength bytes.
uint32_t Command1(const RpcBinding& binding, int32_t command, const uint8_t* first,
                  uint32_t firstLength, const uint8_t* second, uint32_t secondLength,
                  uint8_t* reply, uint32_t* replyLength);

// Procedure 1: debug line with the text and the second long; nothing else. The reply is not
// written and its length stays as it is.
uint32_t SearchMtpStream(const RpcBinding& binding, std::u16string_view text, int32_t long1,
                         int32_t long2, int32_t long3, const uint8_t* buffer, uint32_t length,
                         uint8_t* reply, uint32_t* replyLength);

// Procedure 2: debug line "==VN==Command2:%d\n", then Dispatch with the five values and a null
// reply buffer and a null reply-length pointer.
uint32_t Command2(const RpcBinding& binding, int32_t command, const uint8_t* first,
                  uint32_t firstLength, const uint8_t* second, uint32_t secondLength);

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCSERVERROUTINES_H_

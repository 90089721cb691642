/*
 * Carries out one decoded call: each routine writes a debug line, and the two command routines
 * then put the binding's caller in scope and hand the buffers to the binding's target, whose
 * status they return unchanged.
 */
#include "host/rpc/RpcServerRoutines.h"

#include <string>

#include "host/rpc/RpcDebugLine.h"
#include "rpcclient/cg_rpc_wire.h"
#include "support/TextEncoding.h"

namespace cg::host {

// A refusal from the target goes back as the RPC status without translation, so the two constants
// must stay equal.
static_assert(kDispatchAccessDenied == CG_RPC_S_ACCESS_DENIED);

uint32_t Command1(const RpcBinding& binding, int32_t command, const uint8_t* first,
                  uint32_t firstLength, const uint8_t* second, uint32_t secondLength,
                  uint8_t* reply, uint32_t* replyLength) {
  RpcDebugLine("==VN==Command1:%d\n", command);
  // Declared before the return so that it lives until Dispatch has returned.
  platform::ScopedCaller caller(binding.caller);
  // The cast keeps the bits: command -1 reaches the target as 4294967295.
  return binding.target->Dispatch(static_cast<uint32_t>(command), first, firstLength, second,
                                  secondLength, reply, replyLength);
}

uint32_t SearchMtpStream(const RpcBinding& binding, std::u16string_view text, int32_t long1,
                         int32_t long2, int32_t long3, const uint8_t* buffer, uint32_t length,
                         uint8_t* reply, uint32_t* replyLength) {
  // A string_view need not end in a null, which %s requires.
  const std::string narrow = Utf16ToUtf8(text);
  RpcDebugLine("SearchMtpStream(handle_t Binding,unsigned long maxcount, %s %d\n", narrow.c_str(),
               long2);
  return 0;
}

uint32_t Command2(const RpcBinding& binding, int32_t command, const uint8_t* first,
                  uint32_t firstLength, const uint8_t* second, uint32_t secondLength) {
  RpcDebugLine("==VN==Command2:%d\n", command);
  platform::ScopedCaller caller(binding.caller);
  return binding.target->Dispatch(static_cast<uint32_t>(command), first, firstLength, second,
                                  secondLength, nullptr, nullptr);
}

}  // namespace cg::host

// Fuzzes the request-frame parser of the local RPC with any bytes. Besides not crashing, a frame
// the parser accepts must lie wholly inside the input, its buffers must tile the body exactly, and
// encoding the parsed call again must give back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpcclient/cg_rpc_wire.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(const uint8_t* p, uint32_t length, const uint8_t* data, size_t size) {
  return p != nullptr && p >= data && static_cast<size_t>(p - data) + length <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small buffer limit, so that inputs reach the over-limit paths too.
  const cg_wire_limits limits{4096};
  cg_wire_request_header header;
  const uint32_t headerStatus = cg_wire_parse_request_header(data, size, &limits, &header);

  cg_wire_request request;
  const uint32_t status = cg_wire_parse_request(data, size, &limits, &request);
  if (headerStatus != CG_RPC_S_OK) Check(status == headerStatus);
  if (status != CG_RPC_S_OK) return 0;

  Check(size == CG_WIRE_REQUEST_HEADER_SIZE + request.header.body_length);
  Check(request.first_length <= limits.max_buffer && request.second_length <= limits.max_buffer &&
        request.reply_length <= limits.max_buffer);
  Check(Inside(request.first, request.first_length, data, size));
  Check(Inside(request.second, request.second_length, data, size));
  Check(Inside(request.reply_prefill, request.reply_length, data, size));
  Check(request.second == request.first + request.first_length);
  Check(request.reply_prefill == request.second + request.second_length);
  Check(request.reply_prefill + request.reply_length == data + size);

  std::vector<uint8_t> again(CG_WIRE_REQUEST_HEADER_SIZE + CG_WIRE_MAX_FIXED_BODY);
  const size_t prefix = cg_wire_encode_request_prefix(
      again.data(), request.header.procedure, &request.header.object_id, request.header.call_id,
      request.command, request.longs, request.first_length, request.second_length,
      request.reply_length);
  Check(prefix > 0 && prefix <= size);
  Check(static_cast<size_t>(request.first - data) == prefix);
  Check(std::memcmp(again.data(), data, prefix) == 0);
  return 0;
}

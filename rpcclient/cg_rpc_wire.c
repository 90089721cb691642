/* Frame encoder and parser of the local RPC.
 *
 * How it works. A hook's call travels as one request frame over a Unix-domain stream socket and
 * comes back as one reply frame; a connection carries any number of calls one after the other.
 * A request frame is a fixed 64-byte header followed by a body whose length the header states:
 *
 *   header: magic "CGRQ", wire version, header size, interface UUID + version, procedure number,
 *           object UUID, call id, body length, flags
 *   body:   a fixed part of 32-bit fields (the procedure's scalars and the length of each byte
 *           buffer), then the byte buffers back to back in parameter order.
 *
 * The reply buffer of Command1 and SearchMtpStream travels in both directions: the request
 * carries the client's buffer as it stands (its "prefill"), the server hands exactly those bytes
 * to the handler, and the reply frame returns the buffer's first [out] reply-length bytes. Bytes
 * the handler did not write therefore come back as the client had them, which is how a caller
 * tells "unanswered" from any decision.
 *
 * Why it is shaped so. The header has a fixed size, so the server reads it first, rejects a bad
 * frame before reading (or allocating for) its body, and knows exactly how many body bytes follow;
 * every length is checked against a limit before it is trusted, and the sum of the lengths must
 * equal the body length exactly, so a frame can never make the parser read outside it. The parser
 * is a pure function over bytes (no allocation, no I/O) so that it can be fuzzed alone; the result
 * points into the frame it was given. Refusals carry the RPC runtime's status numbers, so a hook
 * written against the RPC runtime reads them as it always has.
 */
#include "rpcclient/cg_rpc_wire.h"

#include "base/hex_uuid.h"

#include <string.h>

/* 4d6a0167-0691-4744-bf48-cd80aa8e8a10 */
const cg_wire_uuid cg_wire_interface_id = {{0x4d, 0x6a, 0x01, 0x67, 0x06, 0x91, 0x47, 0x44, 0xbf,
                                            0x48, 0xcd, 0x80, 0xaa, 0x8e, 0x8a, 0x10}};

static const uint8_t kRequestMagic[4] = {'C', 'G', 'R', 'Q'};
static const uint8_t kReplyMagic[4] = {'C', 'G', 'R', 'P'};

static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t get64(const uint8_t* p) {
  return (uint64_t)get32(p) | ((uint64_t)get32(p + 4) << 32);
}

static void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static void put64(uint8_t* p, uint64_t v) {
  put32(p, (uint32_t)v);
  put32(p + 4, (uint32_t)(v >> 32));
}

int cg_wire_parse_uuid(const char* text, size_t length, cg_wire_uuid* out) {
  return cg_uuid_text_parse(text, length, out->bytes);
}

void cg_wire_format_uuid(const cg_wire_uuid* uuid, char out[37]) {
  cg_uuid_text_format(uuid->bytes, 1, out);
}

uint64_t cg_wire_max_body(const cg_wire_limits* limits) {
  /* The fixed part plus three buffers at their bound (Command1: first, second, reply). */
  return (uint64_t)CG_WIRE_MAX_FIXED_BODY + 3u * (uint64_t)limits->max_buffer;
}

uint32_t cg_wire_parse_request_header(const uint8_t* data, size_t size,
                                      const cg_wire_limits* limits, cg_wire_request_header* out) {
  memset(out, 0, sizeof(*out));
  if (data == NULL || size < CG_WIRE_REQUEST_HEADER_SIZE) return CG_RPC_S_PROTOCOL_ERROR;
  if (memcmp(data, kRequestMagic, 4) != 0) return CG_RPC_S_PROTOCOL_ERROR;
  out->wire_version = get16(data + 4);
  out->header_size = get16(data + 6);
  memcpy(out->interface_id.bytes, data + 8, 16);
  out->interface_major = get16(data + 24);
  out->interface_minor = get16(data + 26);
  out->procedure = get32(data + 28);
  memcpy(out->object_id.bytes, data + 32, 16);
  out->call_id = get64(data + 48);
  out->body_length = get32(data + 56);
  out->flags = get32(data + 60);

  if (out->wire_version != CG_WIRE_VERSION) return CG_RPC_S_PROTOCOL_ERROR;
  if (out->header_size != CG_WIRE_REQUEST_HEADER_SIZE) return CG_RPC_S_PROTOCOL_ERROR;
  if (out->flags != 0) return CG_RPC_S_PROTOCOL_ERROR;
  if ((uint64_t)out->body_length > cg_wire_max_body(limits)) return CG_RPC_S_PROTOCOL_ERROR;
  /* As the RPC runtime does: the major version must match, the client's minor version must not be
   * newer than the server's. */
  if (memcmp(out->interface_id.bytes, cg_wire_interface_id.bytes, 16) != 0 ||
      out->interface_major != CG_WIRE_INTERFACE_MAJOR ||
      out->interface_minor > CG_WIRE_INTERFACE_MINOR) {
    return CG_RPC_S_UNKNOWN_IF;
  }
  if (out->procedure > CG_WIRE_PROC_COMMAND2) return CG_RPC_S_PROCNUM_OUT_OF_RANGE;
  return CG_RPC_S_OK;
}

/* Takes `length` bytes at *offset of the body, if they are there. */
static int take(const uint8_t* body, uint32_t body_length, uint64_t* offset, uint32_t length,
                const uint8_t** out) {
  if (*offset + length > body_length) return 0;
  *out = body + *offset;
  *offset += length;
  return 1;
}

uint32_t cg_wire_parse_request(const uint8_t* data, size_t size, const cg_wire_limits* limits,
                               cg_wire_request* out) {
  memset(out, 0, sizeof(*out));
  uint32_t status = cg_wire_parse_request_header(data, size, limits, &out->header);
  if (status != CG_RPC_S_OK) return status;
  if ((uint64_t)size != (uint64_t)CG_WIRE_REQUEST_HEADER_SIZE + out->header.body_length) {
    return CG_RPC_S_PROTOCOL_ERROR;
  }
  const uint8_t* body = data + CG_WIRE_REQUEST_HEADER_SIZE;
  const uint32_t body_length = out->header.body_length;
  uint64_t offset;

  if (out->header.procedure == CG_WIRE_PROC_SEARCH_MTP_STREAM) {
    if (body_length < CG_WIRE_SEARCH_BODY_FIXED) return CG_RPC_X_BAD_STUB_DATA;
    out->first_length = get32(body + 0);
    out->longs[0] = (int32_t)get32(body + 4);
    out->longs[1] = (int32_t)get32(body + 8);
    out->longs[2] = (int32_t)get32(body + 12);
    out->second_length = get32(body + 16);
    out->reply_length = get32(body + 20);
    if (out->first_length % 2 != 0) return CG_RPC_X_BAD_STUB_DATA;
    offset = CG_WIRE_SEARCH_BODY_FIXED;
  } else {
    if (body_length < CG_WIRE_CALL_BODY_FIXED) return CG_RPC_X_BAD_STUB_DATA;
    out->command = (int32_t)get32(body + 0);
    out->first_length = get32(body + 4);
    out->second_length = get32(body + 8);
    out->reply_length = get32(body + 12);
    /* Command2 has no reply buffer. */
    if (out->header.procedure == CG_WIRE_PROC_COMMAND2 && out->reply_length != 0) {
      return CG_RPC_X_BAD_STUB_DATA;
    }
    offset = CG_WIRE_CALL_BODY_FIXED;
  }
  if (out->first_length > limits->max_buffer || out->second_length > limits->max_buffer ||
      out->reply_length > limits->max_buffer) {
    return CG_RPC_X_BAD_STUB_DATA;
  }
  if (!take(body, body_length, &offset, out->first_length, &out->first) ||
      !take(body, body_length, &offset, out->second_length, &out->second) ||
      !take(body, body_length, &offset, out->reply_length, &out->reply_prefill)) {
    return CG_RPC_X_BAD_STUB_DATA;
  }
  if (offset != body_length) return CG_RPC_X_BAD_STUB_DATA;
  return CG_RPC_S_OK;
}

size_t cg_wire_encode_request_prefix(uint8_t* out, uint32_t procedure,
                                     const cg_wire_uuid* object_id, uint64_t call_id,
                                     int32_t command, const int32_t longs[3], uint32_t first_length,
                                     uint32_t second_length, uint32_t reply_length) {
  uint32_t fixed;
  if (procedure == CG_WIRE_PROC_SEARCH_MTP_STREAM) {
    fixed = CG_WIRE_SEARCH_BODY_FIXED;
  } else if (procedure == CG_WIRE_PROC_COMMAND1 || procedure == CG_WIRE_PROC_COMMAND2) {
    fixed = CG_WIRE_CALL_BODY_FIXED;
  } else {
    return 0;
  }
  const uint64_t body = (uint64_t)fixed + first_length + second_length + reply_length;
  if (body > UINT32_MAX) return 0;

  memcpy(out, kRequestMagic, 4);
  put16(out + 4, CG_WIRE_VERSION);
  put16(out + 6, CG_WIRE_REQUEST_HEADER_SIZE);
  memcpy(out + 8, cg_wire_interface_id.bytes, 16);
  put16(out + 24, CG_WIRE_INTERFACE_MAJOR);
  put16(out + 26, CG_WIRE_INTERFACE_MINOR);
  put32(out + 28, procedure);
  memcpy(out + 32, object_id->bytes, 16);
  put64(out + 48, call_id);
  put32(out + 56, (uint32_t)body);
  put32(out + 60, 0);

  uint8_t* fixed_part = out + CG_WIRE_REQUEST_HEADER_SIZE;
  if (procedure == CG_WIRE_PROC_SEARCH_MTP_STREAM) {
    put32(fixed_part + 0, first_length);
    put32(fixed_part + 4, (uint32_t)longs[0]);
    put32(fixed_part + 8, (uint32_t)longs[1]);
    put32(fixed_part + 12, (uint32_t)longs[2]);
    put32(fixed_part + 16, second_length);
    put32(fixed_part + 20, reply_length);
  } else {
    put32(fixed_part + 0, (uint32_t)command);
    put32(fixed_part + 4, first_length);
    put32(fixed_part + 8, second_length);
    put32(fixed_part + 12, reply_length);
  }
  return CG_WIRE_REQUEST_HEADER_SIZE + fixed;
}

void cg_wire_encode_reply_header(uint8_t out[CG_WIRE_REPLY_HEADER_SIZE], uint64_t call_id,
                                 uint32_t status, uint32_t reply_length, uint32_t data_length) {
  memcpy(out, kReplyMagic, 4);
  put16(out + 4, CG_WIRE_VERSION);
  put16(out + 6, CG_WIRE_REPLY_HEADER_SIZE);
  put64(out + 8, call_id);
  put32(out + 16, status);
  put32(out + 20, reply_length);
  put32(out + 24, data_length);
  put32(out + 28, 0);
}

int cg_wire_parse_reply_header(const uint8_t* data, size_t size, cg_wire_reply_header* out) {
  if (data == NULL || size < CG_WIRE_REPLY_HEADER_SIZE) return 0;
  if (memcmp(data, kReplyMagic, 4) != 0) return 0;
  cg_wire_reply_header parsed;
  parsed.wire_version = get16(data + 4);
  parsed.header_size = get16(data + 6);
  parsed.call_id = get64(data + 8);
  parsed.status = get32(data + 16);
  parsed.reply_length = get32(data + 20);
  parsed.data_length = get32(data + 24);
  parsed.flags = get32(data + 28);
  if (parsed.wire_version != CG_WIRE_VERSION || parsed.header_size != CG_WIRE_REPLY_HEADER_SIZE ||
      parsed.flags != 0) {
    return 0;
  }
  *out = parsed;
  return 1;
}

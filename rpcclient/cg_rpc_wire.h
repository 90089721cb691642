/* The frame layout of the local RPC between hooks and the host (docs/wire-format.md).
 *
 * Plain C with no dependency beyond libc, so that the same encoder and parser serve the host's
 * server, the hooks' client library and the fuzz target. Every function here is a pure function
 * over bytes: no allocation, no I/O, no global state. Thread-safe.
 *
 * All integers are little-endian. UUIDs travel as their 16 bytes in text order (the first group's
 * bytes first, as they are written in "4d6a0167-0691-...").
 */
#ifndef CG_HOST_RPC_CG_RPC_WIRE_H_
#define CG_HOST_RPC_CG_RPC_WIRE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame identification. */
#define CG_WIRE_VERSION 1u
#define CG_WIRE_REQUEST_HEADER_SIZE 64u
#define CG_WIRE_REPLY_HEADER_SIZE 32u
/* The largest fixed part of a request body (SearchMtpStream); Command1/Command2 use 16 bytes. */
#define CG_WIRE_MAX_FIXED_BODY 24u
#define CG_WIRE_CALL_BODY_FIXED 16u
#define CG_WIRE_SEARCH_BODY_FIXED 24u

/* Default bound for each byte buffer of a call (first, second, reply). */
#define CG_WIRE_DEFAULT_MAX_BUFFER (64u * 1024u * 1024u)

/* The interface: 4d6a0167-0691-4744-bf48-cd80aa8e8a10, version 1.0. */
#define CG_WIRE_INTERFACE_MAJOR 1u
#define CG_WIRE_INTERFACE_MINOR 0u

/* Procedure numbers. */
#define CG_WIRE_PROC_COMMAND1 0u
#define CG_WIRE_PROC_SEARCH_MTP_STREAM 1u
#define CG_WIRE_PROC_COMMAND2 2u

/* RPC statuses, with the numbers the RPC runtime uses for the same refusals. A call that reached
 * the dispatcher answers CG_RPC_S_OK, except a command the caller may not run (access denied). */
#define CG_RPC_S_OK 0u
#define CG_RPC_S_ACCESS_DENIED 5u           /* the caller may not run this command */
#define CG_RPC_S_UNKNOWN_IF 1717u           /* interface UUID or major version not served */
#define CG_RPC_S_SERVER_TOO_BUSY 1723u      /* the concurrent-call limit is reached */
#define CG_RPC_S_CALL_FAILED 1726u          /* the server routine failed unexpectedly */
#define CG_RPC_S_PROTOCOL_ERROR 1728u       /* frame header malformed, truncated or wrong version */
#define CG_RPC_S_PROCNUM_OUT_OF_RANGE 1745u /* procedure number not in the interface */
#define CG_EPT_S_NOT_REGISTERED 1753u       /* object UUID not registered by the server */
#define CG_RPC_X_BAD_STUB_DATA 1783u        /* body inconsistent with its lengths or over a limit */

typedef struct cg_wire_uuid {
  uint8_t bytes[16];
} cg_wire_uuid;

/* The interface identity carried in every request frame. */
extern const cg_wire_uuid cg_wire_interface_id;

typedef struct cg_wire_limits {
  uint32_t max_buffer; /* bound of each byte buffer (first, second, reply, text) */
} cg_wire_limits;

typedef struct cg_wire_request_header {
  uint16_t wire_version;
  uint16_t header_size;
  cg_wire_uuid interface_id;
  uint16_t interface_major;
  uint16_t interface_minor;
  uint32_t procedure;
  cg_wire_uuid object_id;
  uint64_t call_id;
  uint32_t body_length;
  uint32_t flags;
} cg_wire_request_header;

/* One parsed request. Pointers point into the frame that was parsed and are valid while it is;
 * they are never null, also for a length of 0.
 *   Command1 / Command2: command, first (first buffer), second (second buffer); Command1 also
 *     reply_prefill / reply_length (the reply buffer the client holds, with its current bytes).
 *   SearchMtpStream: first = the text (UTF-16LE, first_length bytes, even), longs[0..2] = the three
 *     longs, second = the byte buffer, reply_prefill / reply_length as for Command1. */
typedef struct cg_wire_request {
  cg_wire_request_header header;
  int32_t command;
  int32_t longs[3];
  const uint8_t* first;
  uint32_t first_length;
  const uint8_t* second;
  uint32_t second_length;
  const uint8_t* reply_prefill;
  uint32_t reply_length;
} cg_wire_request;

typedef struct cg_wire_reply_header {
  uint16_t wire_version;
  uint16_t header_size;
  uint64_t call_id;
  uint32_t status;
  uint32_t reply_length; /* the [in, out] reply length after the call */
  uint32_t data_length;  /* bytes that follow: the start of the reply buffer */
  uint32_t flags;
} cg_wire_reply_header;

/* Text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case, no braces) to bytes.
 * Answers 1 on success, 0 for anything else (out untouched). */
int cg_wire_parse_uuid(const char* text, size_t length, cg_wire_uuid* out);
/* Writes 36 upper-case characters and a NUL into out (37 bytes). */
void cg_wire_format_uuid(const cg_wire_uuid* uuid, char out[37]);

/* The largest body a valid request can declare under `limits`. */
uint64_t cg_wire_max_body(const cg_wire_limits* limits);

/* Checks the 64-byte request header at `data` (size >= CG_WIRE_REQUEST_HEADER_SIZE, else
 * CG_RPC_S_PROTOCOL_ERROR) and fills *out. Answers CG_RPC_S_OK, CG_RPC_S_PROTOCOL_ERROR (magic,
 * wire version, header size, flags, or a body length over cg_wire_max_body), CG_RPC_S_UNKNOWN_IF
 * or CG_RPC_S_PROCNUM_OUT_OF_RANGE. Even on a refusal, *out holds what was read when the magic
 * matched (the call id lets the refusal be answered). */
uint32_t cg_wire_parse_request_header(const uint8_t* data, size_t size,
                                      const cg_wire_limits* limits, cg_wire_request_header* out);

/* Parses one whole request frame (header and body, exactly `size` bytes). Answers CG_RPC_S_OK and
 * fills *out, or one of the header statuses above, or CG_RPC_S_PROTOCOL_ERROR when size differs
 * from header + body length (truncated or trailing bytes), or CG_RPC_X_BAD_STUB_DATA when the body
 * does not match its lengths or a length is over the limit. */
uint32_t cg_wire_parse_request(const uint8_t* data, size_t size, const cg_wire_limits* limits,
                               cg_wire_request* out);

/* Writes the request header and the fixed part of the body into `out` (at least
 * CG_WIRE_REQUEST_HEADER_SIZE + CG_WIRE_MAX_FIXED_BODY bytes) and answers how many bytes it wrote.
 * The variable part (first, second, reply prefill, in this order) follows on the wire.
 * For Command2, reply_length must be 0. For SearchMtpStream, `command` is ignored and `longs`
 * is used. Answers 0 for an unknown procedure. */
size_t cg_wire_encode_request_prefix(uint8_t* out, uint32_t procedure,
                                     const cg_wire_uuid* object_id, uint64_t call_id,
                                     int32_t command, const int32_t longs[3], uint32_t first_length,
                                     uint32_t second_length, uint32_t reply_length);

/* Writes a 32-byte reply header. */
void cg_wire_encode_reply_header(uint8_t out[CG_WIRE_REPLY_HEADER_SIZE], uint64_t call_id,
                                 uint32_t status, uint32_t reply_length, uint32_t data_length);

/* Checks a 32-byte reply header. Answers 1 and fills *out when magic, version, header size and
 * flags are as written by cg_wire_encode_reply_header, else 0. Lengths are the caller's to check
 * against what it asked for. */
int cg_wire_parse_reply_header(const uint8_t* data, size_t size, cg_wire_reply_header* out);

#ifdef __cplusplus
}
#endif

#endif /* CG_HOST_RPC_CG_RPC_WIRE_H_ */

/* Client side of the host's local RPC, for hooks and tools.
 *
 * A C API with no dependency beyond libc: link libcgrpcclient.a, or load DIR/lib/libcgrpcclient.so.
 * A client object names the host's socket and the object UUID to call; it keeps a few idle
 * connections open so that calls in sequence are cheap, and it is thread-safe: any number of
 * threads may call through one client at once (each call uses a connection of its own, so a call
 * that blocks, e.g. on a confirmation window, never holds up another).
 *
 * Results: every call answers an int.
 *   0                    the call completed (the host ran it and answered RPC status 0)
 *   > 0                  the host refused the call with this RPC status (cg_rpc_wire.h: e.g. 1753
 *                        object UUID not registered, 1717 unknown interface, 1783 bad stub data,
 *                        1723 server too busy); the handler was not called
 *   CG_RPC_ERR_* (< 0)   the call did not complete on this side; see below
 */
#ifndef CG_HOST_RPC_CG_RPC_CLIENT_H_
#define CG_HOST_RPC_CG_RPC_CLIENT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CG_RPC_CLIENT_BUILD)
#define CG_RPC_API __attribute__((visibility("default")))
#else
#define CG_RPC_API
#endif

/* The socket's file name in the host's runtime folder, and the environment variable that may name
 * the socket path when a client is created without one. */
#define CG_RPC_SOCKET_FILE_NAME "dlphostdata.sock"
#define CG_RPC_SOCKET_ENV "CG_SOCKET"

/* Object-UUID text of a terminal session, as the host formats it. */
#define CG_RPC_SESSION_UUID_FORMAT "FDA451D0-093F-4E55-A25A-50C81DFB07%02X"

#define CG_RPC_OK 0
#define CG_RPC_ERR_ARGUMENT (-1)        /* a null pointer, an invalid UUID text, a length too big */
#define CG_RPC_ERR_UNREACHABLE (-2)     /* no host listens at the socket path (or access denied) */
#define CG_RPC_ERR_TIMEOUT (-3)         /* the call did not complete within the client's timeout */
#define CG_RPC_ERR_CONNECTION_LOST (-4) /* the host closed the connection before answering */
#define CG_RPC_ERR_BAD_REPLY (-5)       /* the host's answer does not match the call */
#define CG_RPC_ERR_NO_MEMORY (-6)

typedef struct cg_rpc_client cg_rpc_client;

/* Creates a client. `socket_path` null: $CG_SOCKET. `object_uuid` null: the UUID of the calling
 * process's terminal session (cg_rpc_current_session). `timeout_ms` <= 0: calls wait without
 * limit (a confirmation window may keep a call open for minutes). Connects lazily: creating a
 * client never fails because the host is down.
 * Answers the client (free it with cg_rpc_client_destroy), or null with *error (when error is not
 * null) set to CG_RPC_ERR_ARGUMENT or CG_RPC_ERR_NO_MEMORY. */
CG_RPC_API cg_rpc_client* cg_rpc_client_create(const char* socket_path, const char* object_uuid,
                                               int timeout_ms, int* error);

/* Closes the idle connections and frees the client.
 * REQUIRES: no call through this client is running. */
CG_RPC_API void cg_rpc_client_destroy(cg_rpc_client* client);

/* Procedure 0. `reply` holds *reply_length bytes; the host's handler may write into it, and the
 * bytes it leaves alone keep the content the caller gave them (prefill the buffer to tell an
 * unanswered call). On 0, *reply_length holds the [out] length and the reply buffer the answer.
 * On any other result *reply_length is unchanged; the buffer is unchanged too, unless the
 * connection broke while the answer's bytes were arriving.
 * `first`/`second`/`reply` may be null only when their length is 0 (reply_length may be null for
 * no reply buffer). */
CG_RPC_API int cg_rpc_command1(cg_rpc_client* client, int32_t command, const void* first,
                               uint32_t first_length, const void* second, uint32_t second_length,
                               void* reply, uint32_t* reply_length);

/* Procedure 2: the same call without a reply buffer. */
CG_RPC_API int cg_rpc_command2(cg_rpc_client* client, int32_t command, const void* first,
                               uint32_t first_length, const void* second, uint32_t second_length);

/* Procedure 1. `text` is UTF-16LE, `text_units` code units long (no terminator needed). */
CG_RPC_API int cg_rpc_search_mtp_stream(cg_rpc_client* client, const uint16_t* text,
                                        uint32_t text_units, int32_t long1, int32_t long2,
                                        int32_t long3, const void* buffer, uint32_t length,
                                        void* reply, uint32_t* reply_length);

/* The terminal session of the calling process (/proc/self/sessionid); 0 when it is unset or
 * cannot be read. */
CG_RPC_API uint32_t cg_rpc_current_session(void);

/* Writes the object-UUID text of `session` into out (at least 48 bytes) and answers 1 when it is
 * a valid UUID (sessions 0 to 255), else 0 (the text is written all the same). */
CG_RPC_API int cg_rpc_session_object_uuid(uint32_t session, char* out, uint32_t out_size);

/* A short English text for any result above (a status number for host refusals). Never null;
 * the text is static. */
CG_RPC_API const char* cg_rpc_error_text(int result);

#ifdef __cplusplus
}
#endif

#endif /* CG_HOST_RPC_CG_RPC_CLIENT_H_ */

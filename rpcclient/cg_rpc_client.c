/* Client side of the local RPC: connection pool, one call per connection at a time, deadlines.
 *
 * A call takes an idle connection from the client's pool (or opens a new one), writes the request
 * frame with one gathered write (header and fixed fields, then the caller's buffers, without
 * copying them), reads the reply header, checks it against the call, and reads the reply bytes
 * into the caller's buffer. A connection whose call completed goes back to the pool; any failure
 * closes it, so a late or partial answer can never be read as the answer of a later call.
 * Sockets are non-blocking; every wait is a poll() bounded by the call's deadline. Writes use
 * MSG_NOSIGNAL, so a host that goes away never raises SIGPIPE in the hook's process. A process
 * that forks keeps its client: the child opens connections of its own.
 */
#define _GNU_SOURCE
#include "rpcclient/cg_rpc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "rpcclient/cg_rpc_wire.h"

#define CG_RPC_MAX_IDLE 16
/* An idle connection is retired after this long, well before the host closes idle connections
 * (2 minutes), so a call never races the host's idle timeout. */
#define CG_RPC_MAX_IDLE_MS 60000

struct idle_connection {
  int fd;
  int64_t since_ms;
};

struct cg_rpc_client {
  struct sockaddr_un address;
  socklen_t address_length;
  cg_wire_uuid object_id;
  int timeout_ms;
  uint64_t next_call_id; /* atomic */
  pthread_mutex_t lock;
  pid_t owner; /* the process the idle connections belong to */
  struct idle_connection idle[CG_RPC_MAX_IDLE];
  int idle_count;
};

cg_rpc_client* cg_rpc_client_create(const char* socket_path, const char* object_uuid,
                                    int timeout_ms, int* error) {
  int dummy;
  if (error == NULL) error = &dummy;
  if (socket_path == NULL) socket_path = getenv(CG_RPC_SOCKET_ENV);
  if (socket_path == NULL || socket_path[0] == '\0') {
    *error = CG_RPC_ERR_ARGUMENT;
    return NULL;
  }
  size_t path_length = strlen(socket_path);
  cg_rpc_client probe;
  if (path_length >= sizeof(probe.address.sun_path)) {
    *error = CG_RPC_ERR_ARGUMENT;
    return NULL;
  }
  char session_uuid[48];
  if (object_uuid == NULL) {
    cg_rpc_session_object_uuid(cg_rpc_current_session(), session_uuid, sizeof(session_uuid));
    object_uuid = session_uuid;
  }
  cg_wire_uuid object_id;
  if (!cg_wire_parse_uuid(object_uuid, strlen(object_uuid), &object_id)) {
    *error = CG_RPC_ERR_ARGUMENT;
    return NULL;
  }
  cg_rpc_client* client = calloc(1, sizeof(*client));
  if (client == NULL) {
    *error = CG_RPC_ERR_NO_MEMORY;
    return NULL;
  }
  client->address.sun_family = AF_UNIX;
  memcpy(client->address.sun_path, socket_path, path_length + 1);
  client->address_length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path_length + 1);
  client->object_id = object_id;
  client->timeout_ms = timeout_ms;
  client->next_call_id = 1;
  client->owner = getpid();
  if (pthread_mutex_init(&client->lock, NULL) != 0) {
    free(client);
    *error = CG_RPC_ERR_NO_MEMORY;
    return NULL;
  }
  *error = CG_RPC_OK;
  return client;
}

void cg_rpc_client_destroy(cg_rpc_client* client) {
  if (client == NULL) return;
  for (int i = 0; i < client->idle_count; ++i) close(client->idle[i].fd);
  pthread_mutex_destroy(&client->lock);
  free(client);
}

/* ---- deadlines ---- */

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The poll timeout left until `deadline` (-1: none); 0 when it has passed. */
static int remaining_ms(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - now_ms();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : (int)left;
}

/* Waits for `events` on fd. Answers CG_RPC_OK, or CG_RPC_ERR_TIMEOUT / CONNECTION_LOST. */
static int wait_for(int fd, short events, int64_t deadline) {
  for (;;) {
    struct pollfd p = {.fd = fd, .events = events, .revents = 0};
    int timeout = remaining_ms(deadline);
    if (deadline >= 0 && timeout == 0) return CG_RPC_ERR_TIMEOUT;
    int n = poll(&p, 1, timeout);
    if (n > 0) return CG_RPC_OK; /* readiness, hang-up or error: the next I/O call tells */
    if (n == 0) return CG_RPC_ERR_TIMEOUT;
    if (errno != EINTR) return CG_RPC_ERR_CONNECTION_LOST;
  }
}

/* ---- connections ---- */

static int open_connection(const cg_rpc_client* client, int64_t deadline, int* fd_out) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno == ENOMEM || errno == ENOBUFS ? CG_RPC_ERR_NO_MEMORY : CG_RPC_ERR_UNREACHABLE;
  /* A blocking connect that waits at most the call's timeout when the host's backlog is full. */
  if (deadline >= 0) {
    int left = remaining_ms(deadline);
    struct timeval tv = {.tv_sec = left / 1000, .tv_usec = (left % 1000) * 1000};
    if (left == 0) tv.tv_usec = 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  int rc;
  do {
    rc = connect(fd, (const struct sockaddr*)&client->address, client->address_length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    return error == EAGAIN || error == EINPROGRESS ? CG_RPC_ERR_TIMEOUT : CG_RPC_ERR_UNREACHABLE;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return CG_RPC_ERR_UNREACHABLE;
  }
  *fd_out = fd;
  return CG_RPC_OK;
}

/* An idle connection that the host has not closed meanwhile, or -1. */
static int take_idle(cg_rpc_client* client) {
  for (;;) {
    int fd = -1;
    pthread_mutex_lock(&client->lock);
    /* After a fork the idle connections are shared with the parent: the child must not use them
     * (both would write frames into one stream), so it drops its copies. */
    const pid_t self = getpid();
    if (client->owner != self) {
      for (int i = 0; i < client->idle_count; ++i) close(client->idle[i].fd);
      client->idle_count = 0;
      client->owner = self;
    }
    int64_t since = 0;
    if (client->idle_count > 0) {
      --client->idle_count;
      fd = client->idle[client->idle_count].fd;
      since = client->idle[client->idle_count].since_ms;
    }
    pthread_mutex_unlock(&client->lock);
    if (fd < 0) return -1;
    if (now_ms() - since > CG_RPC_MAX_IDLE_MS) {
      close(fd);
      continue;
    }
    /* An idle connection has nothing to read: readable means the host closed it. */
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 0) == 0) return fd;
    close(fd);
  }
}

static void give_back(cg_rpc_client* client, int fd) {
  pthread_mutex_lock(&client->lock);
  if (client->owner == getpid() && client->idle_count < CG_RPC_MAX_IDLE) {
    client->idle[client->idle_count].fd = fd;
    client->idle[client->idle_count].since_ms = now_ms();
    ++client->idle_count;
    fd = -1;
  }
  pthread_mutex_unlock(&client->lock);
  if (fd >= 0) close(fd);
}

/* Writes all of iov (modified as it goes). */
static int send_all(int fd, struct iovec* iov, int count, int64_t deadline) {
  while (count > 0) {
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_iov = iov;
    message.msg_iovlen = (size_t)count;
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int rc = wait_for(fd, POLLOUT, deadline);
        if (rc != CG_RPC_OK) return rc;
        continue;
      }
      return CG_RPC_ERR_CONNECTION_LOST;
    }
    size_t left = (size_t)sent;
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = (uint8_t*)iov->iov_base + left;
      iov->iov_len -= left;
    }
  }
  return CG_RPC_OK;
}

/* Reads exactly `size` bytes. */
static int receive_all(int fd, uint8_t* out, size_t size, int64_t deadline) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = recv(fd, out + done, size - done, 0);
    if (got > 0) {
      done += (size_t)got;
      continue;
    }
    if (got == 0) return CG_RPC_ERR_CONNECTION_LOST;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int rc = wait_for(fd, POLLIN, deadline);
      if (rc != CG_RPC_OK) return rc;
      continue;
    }
    return CG_RPC_ERR_CONNECTION_LOST;
  }
  return CG_RPC_OK;
}

/* One call on one connection: the whole frame out, the whole reply in. */
static int exchange(cg_rpc_client* client, int fd, uint32_t procedure, int32_t command,
                    const int32_t longs[3], const void* first, uint32_t first_length,
                    const void* second, uint32_t second_length, void* reply, uint32_t* reply_length,
                    int64_t deadline) {
  const uint32_t reply_capacity = reply_length != NULL ? *reply_length : 0;
  const uint64_t call_id = __atomic_fetch_add(&client->next_call_id, 1, __ATOMIC_RELAXED);
  uint8_t prefix[CG_WIRE_REQUEST_HEADER_SIZE + CG_WIRE_MAX_FIXED_BODY];
  size_t prefix_length =
      cg_wire_encode_request_prefix(prefix, procedure, &client->object_id, call_id, command, longs,
                                    first_length, second_length, reply_capacity);
  if (prefix_length == 0) return CG_RPC_ERR_ARGUMENT;

  struct iovec iov[4];
  int count = 0;
  iov[count].iov_base = prefix;
  iov[count++].iov_len = prefix_length;
  if (first_length > 0) {
    iov[count].iov_base = (void*)first;
    iov[count++].iov_len = first_length;
  }
  if (second_length > 0) {
    iov[count].iov_base = (void*)second;
    iov[count++].iov_len = second_length;
  }
  if (reply_capacity > 0) {
    iov[count].iov_base = reply;
    iov[count++].iov_len = reply_capacity;
  }
  int rc = send_all(fd, iov, count, deadline);
  if (rc != CG_RPC_OK) return rc;

  uint8_t header_bytes[CG_WIRE_REPLY_HEADER_SIZE];
  rc = receive_all(fd, header_bytes, sizeof(header_bytes), deadline);
  if (rc != CG_RPC_OK) return rc;
  cg_wire_reply_header header;
  if (!cg_wire_parse_reply_header(header_bytes, sizeof(header_bytes), &header) ||
      header.call_id != call_id) {
    return CG_RPC_ERR_BAD_REPLY;
  }
  if (header.status != CG_RPC_S_OK) {
    /* A refusal carries no data. */
    return header.data_length == 0 ? (int)header.status : CG_RPC_ERR_BAD_REPLY;
  }
  if (header.reply_length > reply_capacity || header.data_length != header.reply_length) {
    return CG_RPC_ERR_BAD_REPLY;
  }
  if (header.data_length > 0) {
    rc = receive_all(fd, (uint8_t*)reply, header.data_length, deadline);
    if (rc != CG_RPC_OK) return rc;
  }
  if (reply_length != NULL) *reply_length = header.reply_length;
  return CG_RPC_OK;
}

static int call(cg_rpc_client* client, uint32_t procedure, int32_t command, const int32_t longs[3],
                const void* first, uint32_t first_length, const void* second,
                uint32_t second_length, void* reply, uint32_t* reply_length) {
  if (client == NULL || (first == NULL && first_length > 0) ||
      (second == NULL && second_length > 0) ||
      (reply_length != NULL && *reply_length > 0 && reply == NULL)) {
    return CG_RPC_ERR_ARGUMENT;
  }
  const uint32_t reply_capacity = reply_length != NULL ? *reply_length : 0;
  if (first_length > CG_WIRE_DEFAULT_MAX_BUFFER || second_length > CG_WIRE_DEFAULT_MAX_BUFFER ||
      reply_capacity > CG_WIRE_DEFAULT_MAX_BUFFER) {
    return CG_RPC_ERR_ARGUMENT;
  }
  const int64_t deadline = client->timeout_ms > 0 ? now_ms() + client->timeout_ms : -1;
  int fd = take_idle(client);
  if (fd < 0) {
    int rc = open_connection(client, deadline, &fd);
    if (rc != CG_RPC_OK) return rc;
  }
  int rc = exchange(client, fd, procedure, command, longs, first, first_length, second,
                    second_length, reply, reply_length, deadline);
  /* A refusal is a complete exchange too, but a protocol refusal makes the host close the
   * connection; only a clean answer keeps it. */
  if (rc == CG_RPC_OK) {
    give_back(client, fd);
  } else {
    close(fd);
  }
  return rc;
}

int cg_rpc_command1(cg_rpc_client* client, int32_t command, const void* first,
                    uint32_t first_length, const void* second, uint32_t second_length, void* reply,
                    uint32_t* reply_length) {
  static const int32_t kNoLongs[3] = {0, 0, 0};
  return call(client, CG_WIRE_PROC_COMMAND1, command, kNoLongs, first, first_length, second,
              second_length, reply, reply_length);
}

int cg_rpc_command2(cg_rpc_client* client, int32_t command, const void* first,
                    uint32_t first_length, const void* second, uint32_t second_length) {
  static const int32_t kNoLongs[3] = {0, 0, 0};
  return call(client, CG_WIRE_PROC_COMMAND2, command, kNoLongs, first, first_length, second,
              second_length, NULL, NULL);
}

int cg_rpc_search_mtp_stream(cg_rpc_client* client, const uint16_t* text, uint32_t text_units,
                             int32_t long1, int32_t long2, int32_t long3, const void* buffer,
                             uint32_t length, void* reply, uint32_t* reply_length) {
  if (text_units > CG_WIRE_DEFAULT_MAX_BUFFER / 2) return CG_RPC_ERR_ARGUMENT;
  const int32_t longs[3] = {long1, long2, long3};
  return call(client, CG_WIRE_PROC_SEARCH_MTP_STREAM, 0, longs, text, text_units * 2u, buffer,
              length, reply, reply_length);
}

uint32_t cg_rpc_current_session(void) {
  int fd = open("/proc/self/sessionid", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* end = NULL;
  errno = 0;
  unsigned long value = strtoul(text, &end, 10);
  if (errno != 0 || end == text || value >= 0xFFFFFFFFul) return 0;
  return (uint32_t)value;
}

int cg_rpc_session_object_uuid(uint32_t session, char* out, uint32_t out_size) {
  if (out == NULL || out_size == 0) return 0;
  int written = snprintf(out, out_size, CG_RPC_SESSION_UUID_FORMAT, session);
  if (written < 0 || (uint32_t)written >= out_size) return 0;
  cg_wire_uuid parsed;
  return cg_wire_parse_uuid(out, (size_t)written, &parsed);
}

const char* cg_rpc_error_text(int result) {
  switch (result) {
    case CG_RPC_OK: return "the call completed";
    case CG_RPC_ERR_ARGUMENT: return "invalid argument";
    case CG_RPC_ERR_UNREACHABLE: return "the host cannot be reached";
    case CG_RPC_ERR_TIMEOUT: return "the call timed out";
    case CG_RPC_ERR_CONNECTION_LOST: return "the host closed the connection before answering";
    case CG_RPC_ERR_BAD_REPLY: return "the host's answer does not match the call";
    case CG_RPC_ERR_NO_MEMORY: return "out of memory";
    case (int)CG_RPC_S_ACCESS_DENIED: return "refused by the host: access denied (5)";
    case (int)CG_RPC_S_UNKNOWN_IF: return "refused by the host: unknown interface (1717)";
    case (int)CG_RPC_S_SERVER_TOO_BUSY: return "refused by the host: server too busy (1723)";
    case (int)CG_RPC_S_CALL_FAILED: return "refused by the host: call failed (1726)";
    case (int)CG_RPC_S_PROTOCOL_ERROR: return "refused by the host: protocol error (1728)";
    case (int)CG_RPC_S_PROCNUM_OUT_OF_RANGE:
      return "refused by the host: procedure number out of range (1745)";
    case (int)CG_EPT_S_NOT_REGISTERED:
      return "refused by the host: object UUID not registered (1753)";
    case (int)CG_RPC_X_BAD_STUB_DATA: return "refused by the host: bad stub data (1783)";
    default: return result > 0 ? "refused by the host" : "unknown error";
  }
}

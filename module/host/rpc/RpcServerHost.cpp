// The server thread and the serving of connections.
//
// The server thread walks the registration steps of an RPC server with their socket stand-ins:
//   1. protocol sequence   -> the endpoint socket: placed safely in the runtime folder, bound
//                             under a name of its own beside the socket's, 0666
//   2. interface           -> the identity every frame must carry (checked by the frame parser)
//   3. binding handles     -> the socket's address
//   4. object-UUID vector  -> the list's texts parsed in order, invalid ones skipped
//   5. endpoint map        -> the set of object UUIDs a call may name
//   6. authentication      -> the caller's credentials from SO_PEERCRED, kept per connection
//   7. listen              -> listen(), with at most kMaxConcurrentCalls calls inside at once;
//                             then the socket takes its name, so a client that finds the name
//                             finds a server that listens
//   8. wait                -> the accept loop, until Stop
//   9. unregister          -> connections shut and joined, socket closed and its file removed
// A failing step ends the thread. Each accepted connection gets a thread of its own that reads
// frames, refuses bad ones with an RPC status (logged, never dispatched) and runs good ones
// through the server routines.
#include "host/rpc/RpcServerHost.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/rpc/RpcEventReport.h"
#include "host/rpc/RpcFrameReader.h"
#include "host/rpc/RpcServerRoutines.h"
#include "host/rpc/SocketPlacement.h"
#include "platform/CallerIdentity.h"
#include "platform/Config.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "support/Log.h"

namespace cg::host {

struct RpcServerHost::Connection {
  Connection(int socket, const platform::CallerIdentity& peer) : fd(socket), caller(peer) {}
  int fd;
  platform::CallerIdentity caller;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> inCall{false};  // a frame is being served (not idle)
  bool closedForAnother = false;    // guarded by m_mutex
};

namespace {

constexpr const char* kProtseqFailed = "RpcServerUseProtseq() failed\n";

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  LogLine(level, std::string_view(line));
}

const char* StatusName(uint32_t status) {
  switch (status) {
    case CG_RPC_S_ACCESS_DENIED: return "access denied";
    case CG_RPC_S_UNKNOWN_IF: return "unknown interface";
    case CG_RPC_S_SERVER_TOO_BUSY: return "server too busy";
    case CG_RPC_S_CALL_FAILED: return "call failed";
    case CG_RPC_S_PROTOCOL_ERROR: return "protocol error";
    case CG_RPC_S_PROCNUM_OUT_OF_RANGE: return "procedure number out of range";
    case CG_EPT_S_NOT_REGISTERED: return "object uuid not registered";
    case CG_RPC_X_BAD_STUB_DATA: return "bad stub data";
    default: return "refused";
  }
}

void LogRefusal(uint32_t status, const cg_wire_request_header& header,
                const platform::CallerIdentity& caller) {
  char object[37];
  cg_wire_format_uuid(&header.object_id, object);
  Log(kLogFailure,
      "[dlp][channelguard][rpc] call refused, status=%u (%s), procedure=%u, object=%s, pid=%d, "
      "uid=%u",
      status, StatusName(status), header.procedure, object, static_cast<int>(caller.pid),
      static_cast<unsigned>(caller.uid));
}

// Writes one reply frame. Answers false when the peer is gone or does not read in time.
bool SendReply(int fd, uint64_t callId, uint32_t status, uint32_t replyLength, const uint8_t* data,
               uint32_t dataLength) {
  uint8_t header[CG_WIRE_REPLY_HEADER_SIZE];
  cg_wire_encode_reply_header(header, callId, status, replyLength, dataLength);
  iovec iov[2] = {{header, sizeof(header)}, {const_cast<uint8_t*>(data), dataLength}};
  iovec* next = iov;
  int count = dataLength > 0 ? 2 : 1;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;  // EPIPE, ECONNRESET, or the send timeout (EAGAIN)
    }
    size_t left = static_cast<size_t>(sent);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

std::u16string TextFromUtf16Le(const uint8_t* bytes, uint32_t length) {
  std::u16string text(length / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text;
}

bool UuidFromText(std::u16string_view text, cg_wire_uuid* out) {
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\0') break;  // the text ends at its terminator, as in its 80-character buffer
    if (c > 0x7f) return false;
    ascii.push_back(static_cast<char>(c));
  }
  return cg_wire_parse_uuid(ascii.data(), ascii.size(), out) != 0;
}

int ErrnoOfPlacement(SocketPathStatus status, int error) {
  if (error != 0) return error;
  switch (status) {
    case SocketPathStatus::kTooLong: return ENAMETOOLONG;
    case SocketPathStatus::kFolderOwner:
    case SocketPathStatus::kOtherOwner: return EACCES;
    case SocketPathStatus::kFolderUnusable: return ENOTDIR;
    default: return EADDRINUSE;
  }
}

}  // namespace

RpcServerHost::RpcServerHost(IDispatchTarget* target) : RpcServerHost(u"DlpHostData", target) {}

RpcServerHost::RpcServerHost(std::u16string serverName, IDispatchTarget* target)
    : m_serverName(std::move(serverName)), m_target(target) {}

RpcServerHost::~RpcServerHost() { Stop(); }

void RpcServerHost::AddObjectUuid(std::u16string_view text) { m_objectUuids.emplace_back(text); }

void RpcServerHost::AddObjectUuid(std::string_view text) {
  m_objectUuids.emplace_back(text.begin(), text.end());
}

void RpcServerHost::SetSocketPath(std::string path) { m_socketPath = std::move(path); }

void RpcServerHost::SetLimits(const RpcServerLimits& limits) { m_limits = limits; }

bool RpcServerHost::Start() {
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return false;
    m_started = true;
    if (m_socketPath.empty()) {
      m_socketPath = platform::JoinPath(platform::Config().runtimeDir, kSocketFileName);
    }
    m_state = RpcServerState::kStarting;
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  try {
    m_thread = std::thread(&RpcServerHost::ServerThread, this);
  } catch (const std::system_error&) {
    Log(kLogFailure, "[dlp][channelguard][rpc] cannot create the server thread.");
    SetState(RpcServerState::kStopped);
    return false;
  }
  return true;
}

void RpcServerHost::Stop() {
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  m_stopping.store(true);
  Wake();
  if (m_thread.joinable()) m_thread.join();
  if (m_wakeFd >= 0) {
    ::close(m_wakeFd);
    m_wakeFd = -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_started) m_state = RpcServerState::kStopped;
  m_stateChanged.notify_all();
}

bool RpcServerHost::WaitUntilListening(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stateChanged.wait_for(lock, timeout, [this] {
    return m_state == RpcServerState::kListening || m_state == RpcServerState::kStopped;
  });
  return m_state == RpcServerState::kListening;
}

RpcServerState RpcServerHost::State() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

std::string RpcServerHost::SocketPath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_started ? m_socketPath : std::string();
}

std::vector<std::u16string> RpcServerHost::ObjectUuids() const { return m_objectUuids; }

std::vector<cg_wire_uuid> RpcServerHost::RegisteredObjectUuids() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registered;
}

void RpcServerHost::SetState(RpcServerState state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state = state;
  m_stateChanged.notify_all();
}

void RpcServerHost::Wake() {
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
  (void)written;  // a full counter already wakes the loop
}

void RpcServerHost::ServerThread() {
  // Steps 1 to 3: the endpoint socket and its address; the interface identity is the constant
  // every frame is checked against.
  if (!CreateEndpointSocket()) {
    SetState(RpcServerState::kStopped);
    return;
  }
  // Steps 4 and 5.
  if (!RegisterEndpoints()) {
    Unregister();
    SetState(RpcServerState::kStopped);
    return;
  }
  // Step 6: the caller's identity is read from each connection (SO_PEERCRED) at accept.
  // Step 7.
  if (::listen(m_listenFd, SOMAXCONN) != 0) {
    Log(kLogFailure, "[dlp][channelguard][rpc] cannot listen on %s: %s", m_socketPath.c_str(),
        std::strerror(errno));
    Unregister();
    SetState(RpcServerState::kStopped);
    return;
  }
  if (!PublishSocket()) {
    Unregister();
    SetState(RpcServerState::kStopped);
    return;
  }
  SetState(RpcServerState::kListening);
  // Step 8.
  AcceptLoop();
  // Step 9.
  ReapFinishedConnections(true);
  Unregister();
  SetState(RpcServerState::kStopped);
}

bool RpcServerHost::CreateEndpointSocket() {
  auto fail = [this](const char* what, int error) {
    Log(kLogFailure, "[dlp][channelguard][rpc] cannot create the socket %s: %s (%s)",
        m_socketPath.c_str(), what, std::strerror(error));
    platform::SetLastError(static_cast<uint32_t>(error));
    ReportServerEvent(m_serverName, kProtseqFailed);
    return false;
  };
  int error = 0;
  const SocketPathStatus placement = PrepareSocketPath(m_socketPath, &error);
  if (placement != SocketPathStatus::kReady) {
    return fail(SocketPathStatusText(placement), ErrnoOfPlacement(placement, error));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound beside its name until it listens (a name too long for that is bound at once). A file
  // left there by a host that stopped before listening is removed: the folder is ours alone.
  m_boundPath = m_socketPath + ".new";
  if (m_boundPath.size() >= sizeof(address.sun_path)) {
    m_boundPath = m_socketPath;
  } else {
    ::unlink(m_boundPath.c_str());
  }
  std::memcpy(address.sun_path, m_boundPath.c_str(), m_boundPath.size() + 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = errno;
    ::close(fd);
    return fail("bind", error);
  }
  struct stat st;
  // Everyone may connect; each caller is identified per connection. The folder is ours alone, so
  // the path still names the socket just bound.
  if (::chmod(m_boundPath.c_str(), 0666) != 0 || ::lstat(m_boundPath.c_str(), &st) != 0) {
    error = errno;
    ::close(fd);
    ::unlink(m_boundPath.c_str());
    return fail("chmod", error);
  }
  m_listenFd = fd;
  m_socketDevice = st.st_dev;
  m_socketInode = st.st_ino;
  return true;
}

bool RpcServerHost::PublishSocket() {
  if (m_boundPath == m_socketPath) return true;
  // Never over another server's socket that appeared since the path was prepared.
  if (::renameat2(AT_FDCWD, m_boundPath.c_str(), AT_FDCWD, m_socketPath.c_str(),
                  RENAME_NOREPLACE) != 0) {
    Log(kLogFailure, "[dlp][channelguard][rpc] cannot give the socket its name %s: %s",
        m_socketPath.c_str(), std::strerror(errno));
    return false;
  }
  m_boundPath = m_socketPath;
  return true;
}

bool RpcServerHost::RegisterEndpoints() {
  std::vector<cg_wire_uuid> vector;
  for (const std::u16string& text : m_objectUuids) {
    cg_wire_uuid uuid;
    if (UuidFromText(text, &uuid)) {
      vector.push_back(uuid);
    } else {
      Log(kLogFailure, "[dlp][channelguard][rpc] object uuid skipped, not a uuid: %s",
          std::string(text.begin(), text.end()).c_str());
    }
  }
  if (vector.empty()) {
    Log(kLogFailure, "[dlp][channelguard][rpc] no object uuid to register.");
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registered = std::move(vector);
  return true;
}

void RpcServerHost::Unregister() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registered.clear();
  }
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
    // Remove the file only while it is still the socket this server bound.
    struct stat st;
    if (::lstat(m_boundPath.c_str(), &st) == 0 && st.st_dev == m_socketDevice &&
        st.st_ino == m_socketInode) {
      ::unlink(m_boundPath.c_str());
    }
  }
}

void RpcServerHost::AcceptLoop() {
  while (!m_stopping.load()) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, 1000);
    if (m_wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      ssize_t got = ::read(m_wakeFd, &count, sizeof(count));
      (void)got;
    }
    ReapFinishedConnections(false);
    if (m_stopping.load()) break;
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;

    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Log(kLogFailure, "[dlp][channelguard][rpc] cannot accept a connection: %s",
            std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      Log(kLogFailure, "[dlp][channelguard][rpc] caller identity unavailable: %s",
          std::strerror(errno));
      ::close(fd);
      continue;
    }
    const auto sendTimeout = m_limits.sendTimeout.count();
    timeval tv{static_cast<time_t>(sendTimeout / 1000),
               static_cast<suseconds_t>((sendTimeout % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    platform::CallerIdentity caller;
    caller.pid = credentials.pid;
    caller.uid = credentials.uid;
    caller.gid = credentials.gid;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!MakeRoomForAccount(caller)) {
      Log(kLogFailure,
          "[dlp][channelguard][rpc] connection refused, the account has %u connections in calls, "
          "uid=%u, pid=%d",
          m_limits.maxConnectionsPerAccount, static_cast<unsigned>(caller.uid),
          static_cast<int>(caller.pid));
      ::close(fd);
      continue;
    }
    if (m_connections.size() >= m_limits.maxConnections) {
      Log(kLogFailure, "[dlp][channelguard][rpc] connection refused, too many connections, pid=%d",
          static_cast<int>(caller.pid));
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>(fd, caller);
    try {
      connection->thread = std::thread(&RpcServerHost::ServeConnection, this, connection.get());
    } catch (const std::system_error&) {
      Log(kLogFailure, "[dlp][channelguard][rpc] connection refused, no thread, pid=%d",
          static_cast<int>(caller.pid));
      ::close(fd);
      continue;
    }
    m_connections.push_back(std::move(connection));
  }
}

bool RpcServerHost::MakeRoomForAccount(const platform::CallerIdentity& caller) {
  // One account's connections must not starve the others'. Root and the host's own account (the
  // agent) are trusted not to.
  if (caller.uid == 0 || caller.uid == ::geteuid()) return true;
  uint32_t open = 0;
  Connection* idle = nullptr;
  for (const auto& connection : m_connections) {
    if (connection->caller.uid != caller.uid || connection->finished.load() ||
        connection->closedForAnother) {
      continue;
    }
    ++open;
    if (idle == nullptr && !connection->inCall.load()) idle = connection.get();
  }
  if (open < m_limits.maxConnectionsPerAccount) return true;
  if (idle == nullptr) return false;
  // The reader wakes with the connection closed, and its thread ends; it is reaped as usual.
  idle->closedForAnother = true;
  ::shutdown(idle->fd, SHUT_RDWR);
  Log(kLogRoutine,
      "[dlp][channelguard][rpc] idle connection closed, the account is at its %u connections, "
      "uid=%u, pid=%d",
      m_limits.maxConnectionsPerAccount, static_cast<unsigned>(caller.uid),
      static_cast<int>(idle->caller.pid));
  return true;
}

void RpcServerHost::ReapFinishedConnections(bool all) {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (all || (*it)->finished.load()) {
        // Wakes a thread that waits for its next frame; one inside a call finishes the call.
        if (all) ::shutdown((*it)->fd, SHUT_RDWR);
        done.splice(done.end(), m_connections, it++);
      } else {
        ++it;
      }
    }
  }
  // Every caller has its transport's failure now; what the calls still wait for may end.
  if (all && m_callsCutHook) m_callsCutHook();
  for (auto& connection : done) {
    connection->thread.join();
    ::close(connection->fd);
  }
}

void RpcServerHost::ServeConnection(Connection* connection) {
  const cg_wire_limits wireLimits{m_limits.maxBufferBytes};
  RpcFrameReader reader(connection->fd, wireLimits, m_limits.idleTimeout, m_limits.frameTimeout);
  bool open = true;
  while (open && !m_stopping.load()) {
    switch (reader.Next()) {
      case RpcFrameReader::Result::kFrame:
        connection->inCall.store(true);
        open = ServeFrame(*connection, reader);
        connection->inCall.store(false);
        reader.Consume();
        break;
      case RpcFrameReader::Result::kBadHeader:
        LogRefusal(reader.headerStatus(), reader.header(), connection->caller);
        SendReply(connection->fd, reader.header().call_id, reader.headerStatus(), 0, nullptr, 0);
        open = false;
        break;
      case RpcFrameReader::Result::kTruncated:
        Log(kLogRoutine, "[dlp][channelguard][rpc] caller left in the middle of a call, pid=%d",
            static_cast<int>(connection->caller.pid));
        open = false;
        break;
      case RpcFrameReader::Result::kTooSlow:
        Log(kLogFailure,
            "[dlp][channelguard][rpc] connection closed, call not received in time, pid=%d",
            static_cast<int>(connection->caller.pid));
        open = false;
        break;
      case RpcFrameReader::Result::kClosed:
      case RpcFrameReader::Result::kIdle:
      case RpcFrameReader::Result::kError: open = false; break;
    }
  }
  connection->finished.store(true);
  Wake();
}

bool RpcServerHost::IsRegistered(const cg_wire_uuid& object) const {
  // Written before the first connection is accepted and cleared after the last is joined.
  for (const cg_wire_uuid& uuid : m_registered) {
    if (std::memcmp(uuid.bytes, object.bytes, sizeof(uuid.bytes)) == 0) return true;
  }
  return false;
}

bool RpcServerHost::ServeFrame(Connection& connection, RpcFrameReader& reader) {
  const cg_wire_request_header& header = reader.header();
  uint32_t status = reader.headerStatus();
  if (status == CG_RPC_S_OK && !IsRegistered(header.object_id)) status = CG_EPT_S_NOT_REGISTERED;
  const cg_wire_limits wireLimits{m_limits.maxBufferBytes};
  cg_wire_request request;
  if (status == CG_RPC_S_OK) {
    status = cg_wire_parse_request(reader.frame(), reader.frameSize(), &wireLimits, &request);
  }
  if (status == CG_RPC_S_OK && m_callsInFlight.fetch_add(1) >= m_limits.maxConcurrentCalls) {
    m_callsInFlight.fetch_sub(1);
    status = CG_RPC_S_SERVER_TOO_BUSY;
  }
  if (status != CG_RPC_S_OK) {
    LogRefusal(status, header, connection.caller);
    const bool sent = SendReply(connection.fd, header.call_id, status, 0, nullptr, 0);
    return sent && status != CG_RPC_S_PROTOCOL_ERROR;
  }

  RpcBinding binding;
  binding.target = m_target;
  binding.caller = connection.caller;
  // The reply buffer is the client's prefill inside our own copy of the frame.
  uint8_t* reply = reader.frame() + (request.reply_prefill - reader.frame());
  uint32_t replyLength = request.reply_length;
  uint32_t callStatus = CG_RPC_S_OK;
  try {
    switch (header.procedure) {
      case CG_WIRE_PROC_COMMAND1:
        callStatus = Command1(binding, request.command, request.first, request.first_length,
                              request.second, request.second_length, reply, &replyLength);
        break;
      case CG_WIRE_PROC_SEARCH_MTP_STREAM:
        callStatus = SearchMtpStream(binding, TextFromUtf16Le(request.first, request.first_length),
                                     request.longs[0], request.longs[1], request.longs[2],
                                     request.second, request.second_length, reply, &replyLength);
        break;
      case CG_WIRE_PROC_COMMAND2:
        callStatus = Command2(binding, request.command, request.first, request.first_length,
                              request.second, request.second_length);
        replyLength = 0;
        break;
    }
  } catch (...) {
    // Handlers catch their own failures; this one keeps the host alive if one does not.
    callStatus = CG_RPC_S_CALL_FAILED;
    Log(kLogFailure, "[dlp][channelguard][rpc] server routine failed, procedure=%u, pid=%d",
        header.procedure, static_cast<int>(connection.caller.pid));
  }
  m_callsInFlight.fetch_sub(1);

  if (callStatus != CG_RPC_S_OK) {
    return SendReply(connection.fd, header.call_id, callStatus, 0, nullptr, 0);
  }
  // A handler may shorten the reply, never lengthen it.
  if (replyLength > request.reply_length) replyLength = request.reply_length;
  return SendReply(connection.fd, header.call_id, CG_RPC_S_OK, replyLength, reply, replyLength);
}

}  // namespace cg::host

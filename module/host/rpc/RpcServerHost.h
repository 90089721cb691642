// The host's local RPC server: one per process. It serves the interface
// 4d6a0167-0691-4744-bf48-cd80aa8e8a10 v1.0 (Command1, SearchMtpStream, Command2) on a Unix-domain
// socket in the runtime folder and hands every call to its dispatch target.
//
// Use (the module lifecycle):
//   static cg::host::RpcServerHost g_rpcServer(&g_dispatcher);   // static initialisation
//   g_rpcServer.AddObjectUuid(sessionUuidText);                    // attach, in this order
//   g_rpcServer.AddObjectUuid(session0UuidText);
//   g_rpcServer.Start();                                           // does not wait
// The socket is DIR/var/run/dlphostdata.sock by default (the configured runtime folder);
// SetSocketPath chooses another path before Start (tests use a temporary folder).
//
// Threads: the server thread (created by Start) registers the endpoint and accepts connections;
// every connection is served by a thread of its own, so calls run concurrently (at most
// kMaxConcurrentCalls at once) and a call that blocks (a confirmation window) holds up no other.
#ifndef CG_HOST_RPC_RPCSERVERHOST_H_
#define CG_HOST_RPC_RPCSERVERHOST_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/rpc/DispatchTarget.h"
#include "rpcclient/cg_rpc_wire.h"
#include "platform/CallerIdentity.h"

namespace cg::host {

class RpcFrameReader;

// The calls the dispatcher holds at once unless the limits say otherwise.
inline constexpr uint32_t kDefaultMaxConcurrentCalls = 1234;

// Bounds that protect the host from a slow, broken or hostile caller.
struct RpcServerLimits {
  uint32_t maxBufferBytes = CG_WIRE_DEFAULT_MAX_BUFFER;      // each buffer of a call
  uint32_t maxConcurrentCalls = kDefaultMaxConcurrentCalls;  // calls inside the dispatcher at once
  uint32_t maxConnections = 4096;                            // open connections (a thread each)
  // Open connections of one account (root and the host's own account are not held to it); at
  // the cap, an idle connection of that account is closed for the new one.
  uint32_t maxConnectionsPerAccount = 64;
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(2)};    // between two calls
  std::chrono::milliseconds frameTimeout{std::chrono::seconds(30)};  // first to last request byte
  std::chrono::milliseconds sendTimeout{std::chrono::seconds(30)};   // writing one reply
};

// The interface the server registers.
struct RpcInterfaceIdentity {
  cg_wire_uuid uuid = cg_wire_interface_id;
  uint16_t majorVersion = CG_WIRE_INTERFACE_MAJOR;
  uint16_t minorVersion = CG_WIRE_INTERFACE_MINOR;
};

enum class RpcServerState {
  kConstructed,  // Start not called yet
  kStarting,     // the server thread runs its registration steps
  kListening,    // accepting calls
  kStopped,      // the thread ended: Stop was called, or a registration step failed
};

class RpcServerHost {
 public:
  static constexpr uint32_t kMaxConcurrentCalls = kDefaultMaxConcurrentCalls;
  static constexpr const char* kServerName = "DlpHostData";
  static constexpr const char* kSocketFileName = "dlphostdata.sock";

  // Keeps `target` (not owned; must outlive the server's calls). Does nothing else, so that it
  // can run during static initialisation. The server name is "DlpHostData" unless given; it is
  // also the source of the server's event-log reports.
  explicit RpcServerHost(IDispatchTarget* target);
  RpcServerHost(std::u16string serverName, IDispatchTarget* target);
  // Stops the server (Stop) if it runs.
  ~RpcServerHost();

  RpcServerHost(const RpcServerHost&) = delete;
  RpcServerHost& operator=(const RpcServerHost&) = delete;

  // Appends an object-UUID text to the list. A text that is not a valid UUID is kept in the list
  // but not registered. REQUIRES: Start has not been called.
  void AddObjectUuid(std::u16string_view text);
  void AddObjectUuid(std::string_view text);

  // The socket path to serve; default: <runtime folder>/dlphostdata.sock, resolved by Start.
  // REQUIRES: Start has not been called.
  void SetSocketPath(std::string path);
  // REQUIRES: Start has not been called.
  void SetLimits(const RpcServerLimits& limits);

  // Creates the server thread and returns at once; the thread registers the endpoint and listens
  // (WaitUntilListening tells when it does). Answers false when Start was called before or the
  // thread cannot be created.
  bool Start();

  // Ends listening: closes the socket and removes its file, shuts down idle connections, waits for
  // the calls in progress to return, and joins every thread. Safe to call more than once, and
  // before Start. Must not be called from a dispatched call.
  void Stop();
  // Runs during Stop once every connection is cut, before Stop waits for the calls still inside
  // the module (a call waiting for something outside, such as a window, is ended by it). Set it
  // before Start.
  void SetCallsCutHook(std::function<void()> hook) { m_callsCutHook = std::move(hook); }

  // Waits until the server listens (true) or its thread has ended or the timeout passed (false).
  bool WaitUntilListening(std::chrono::milliseconds timeout) const;

  RpcServerState State() const;
  // The socket path in use; empty before Start.
  std::string SocketPath() const;
  std::u16string ServerName() const { return m_serverName; }
  std::vector<std::u16string> ObjectUuids() const;
  // The UUIDs registered by the server thread, in list order (invalid texts skipped).
  std::vector<cg_wire_uuid> RegisteredObjectUuids() const;

 private:
  struct Connection;

  void ServerThread();
  bool CreateEndpointSocket();
  // Gives the listening socket its name; false (logged) when that cannot be done.
  bool PublishSocket();
  bool RegisterEndpoints();
  void AcceptLoop();
  void ServeConnection(Connection* connection);
  // Answers whether the connection stays open.
  bool ServeFrame(Connection& connection, RpcFrameReader& reader);
  bool IsRegistered(const cg_wire_uuid& object) const;
  // Answers whether a new connection of `caller` may be served: below its account's cap, or after
  // an idle connection of that account was closed for it. REQUIRES: m_mutex held.
  bool MakeRoomForAccount(const platform::CallerIdentity& caller);
  void ReapFinishedConnections(bool all);
  void Unregister();
  void SetState(RpcServerState state);
  void Wake();

  // Fields in the order of the server object.
  std::vector<std::u16string> m_objectUuids;
  std::u16string m_serverName;
  RpcInterfaceIdentity m_interface;
  std::thread m_thread;

  IDispatchTarget* m_target;
  RpcServerLimits m_limits;
  std::function<void()> m_callsCutHook;
  std::string m_socketPath;
  std::string m_boundPath;  // where the socket's file is: beside its name until it listens
  std::vector<cg_wire_uuid> m_registered;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  dev_t m_socketDevice = 0;
  ino_t m_socketInode = 0;

  std::mutex m_stopMutex;  // serialises Start and Stop
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_stateChanged;
  RpcServerState m_state = RpcServerState::kConstructed;
  bool m_started = false;
  std::atomic<bool> m_stopping{false};
  std::list<std::unique_ptr<Connection>> m_connections;  // guarded by m_mutex
  std::atomic<uint32_t> m_callsInFlight{0};
};

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCSERVERHOST_H_

// Helpers of the RPC tests: a recording dispatch target, a server on a socket in a temporary
// folder, raw socket clients that write frames by hand, and a log catcher.
#ifndef CG_TESTS_HOST_RPC_TEST_SUPPORT_H_
#define CG_TESTS_HOST_RPC_TEST_SUPPORT_H_

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/rpc/DispatchTarget.h"
#include "host/rpc/RpcServerHost.h"
#include "rpcclient/cg_rpc_client.h"
#include "rpcclient/cg_rpc_wire.h"
#include "platform/CallerIdentity.h"
#include "support/Log.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {

inline constexpr const char* kSessionUuid5 = "FDA451D0-093F-4E55-A25A-50C81DFB0705";
inline constexpr const char* kSessionUuid0 = "FDA451D0-093F-4E55-A25A-50C81DFB0700";

// One call as the dispatcher saw it.
struct RecordedCall {
  uint32_t command = 0;
  std::string first;
  std::string second;
  bool firstNull = false;
  bool secondNull = false;
  bool replyNull = false;
  bool replyLengthNull = false;
  uint32_t replyLengthIn = 0;
  std::string replyIn;  // the reply buffer's bytes as the handler found them
  bool hadCaller = false;
  platform::CallerIdentity caller;
};

// Records every call; optionally answers (a function that may write the reply and its length) and
// optionally blocks calls of one command until Release().
class RecordingTarget : public host::IDispatchTarget {
 public:
  using Answer = std::function<void(uint32_t command, uint8_t* reply, uint32_t* replyLength)>;

  uint32_t Dispatch(uint32_t command, const uint8_t* first, uint32_t firstLength,
                    const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                    uint32_t* replyLength) override {
    RecordedCall call;
    call.command = command;
    call.firstNull = first == nullptr;
    call.secondNull = second == nullptr;
    if (first != nullptr) call.first.assign(reinterpret_cast<const char*>(first), firstLength);
    if (second != nullptr) call.second.assign(reinterpret_cast<const char*>(second), secondLength);
    call.replyNull = reply == nullptr;
    call.replyLengthNull = replyLength == nullptr;
    if (replyLength != nullptr) {
      call.replyLengthIn = *replyLength;
      if (reply != nullptr) call.replyIn.assign(reinterpret_cast<const char*>(reply), *replyLength);
    }
    call.hadCaller = platform::CurrentCaller(&call.caller);
    Answer answer;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      ++m_inside;
      m_changed.notify_all();
      answer = m_answer;
      if (m_blockCommand.has_value() && *m_blockCommand == command) {
        m_changed.wait(lock, [this] { return m_released; });
      }
    }
    if (answer) answer(command, reply, replyLength);
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inside;
    m_changed.notify_all();
    return 0;
  }

  void SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
  }
  void BlockCommand(uint32_t command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockCommand = command;
    m_released = false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  // Waits until `count` calls are inside Dispatch at once.
  bool WaitInside(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_inside >= count; });
  }
  std::vector<RecordedCall> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  size_t CallCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<RecordedCall> m_calls;
  size_t m_inside = 0;
  Answer m_answer;
  std::optional<uint32_t> m_blockCommand;
  bool m_released = false;
};

// Collects the module's log lines (UTF-8) while it lives.
class LogCatcher {
 public:
  LogCatcher() {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::string narrow;
      for (char16_t c : line) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::to_string(level) + " " + narrow);
    });
  }
  ~LogCatcher() { SetLogSinkForTesting({}); }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  size_t CountContaining(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A server with the two usual object UUIDs (session 5 and session 0) on a socket in a temporary
// folder, started and listening.
class ServerFixture {
 public:
  explicit ServerFixture(const host::RpcServerLimits& limits = {},
                         std::vector<std::string> uuids = {kSessionUuid5, kSessionUuid0})
      : m_server(&m_target) {
    for (const auto& uuid : uuids) m_server.AddObjectUuid(std::string_view(uuid));
    m_server.SetSocketPath(m_dir.Sub("run/dlphostdata.sock"));
    m_server.SetLimits(limits);
  }
  bool Start() { return m_server.Start() && m_server.WaitUntilListening(std::chrono::seconds(10)); }
  ~ServerFixture() { m_server.Stop(); }

  RecordingTarget& target() { return m_target; }
  host::RpcServerHost& server() { return m_server; }
  const TempDir& dir() const { return m_dir; }
  std::string socketPath() const { return m_dir.Sub("run/dlphostdata.sock"); }

  // A client of the library for this server.
  std::unique_ptr<cg_rpc_client, void (*)(cg_rpc_client*)> Client(const char* uuid = kSessionUuid5,
                                                                  int timeoutMs = 10000) const {
    int error = 0;
    cg_rpc_client* client = cg_rpc_client_create(socketPath().c_str(), uuid, timeoutMs, &error);
    return {client, cg_rpc_client_destroy};
  }

 private:
  TempDir m_dir;
  RecordingTarget m_target;
  host::RpcServerHost m_server;
};

// ---- raw frames ----

inline cg_wire_uuid Uuid(const char* text) {
  cg_wire_uuid uuid{};
  cg_wire_parse_uuid(text, std::strlen(text), &uuid);
  return uuid;
}

// A whole Command1/Command2/SearchMtpStream frame as the client library would send it.
inline std::string EncodeCall(uint32_t procedure, const char* objectUuid, int32_t command,
                              const std::string& first, const std::string& second,
                              const std::string& replyPrefill, uint64_t callId = 7,
                              const int32_t* longs = nullptr) {
  static const int32_t kZero[3] = {0, 0, 0};
  uint8_t prefix[CG_WIRE_REQUEST_HEADER_SIZE + CG_WIRE_MAX_FIXED_BODY];
  const cg_wire_uuid object = Uuid(objectUuid);
  size_t n = cg_wire_encode_request_prefix(
      prefix, procedure, &object, callId, command, longs != nullptr ? longs : kZero,
      static_cast<uint32_t>(first.size()), static_cast<uint32_t>(second.size()),
      static_cast<uint32_t>(replyPrefill.size()));
  return std::string(reinterpret_cast<const char*>(prefix), n) + first + second + replyPrefill;
}

inline void Put32(std::string* frame, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*frame)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
inline void Put16(std::string* frame, size_t offset, uint16_t value) {
  (*frame)[offset] = static_cast<char>(value & 0xff);
  (*frame)[offset + 1] = static_cast<char>(value >> 8);
}

// A connected socket to the server, closed with the object.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~RawConnection() { Close(); }
  bool connected() const { return m_fd >= 0; }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one reply frame; false when the connection closed or nothing came within the timeout.
  bool ReadReply(cg_wire_reply_header* header, std::string* data, int timeoutMs = 10000) {
    std::string bytes;
    if (!ReadExactly(CG_WIRE_REPLY_HEADER_SIZE, &bytes, timeoutMs)) return false;
    if (!cg_wire_parse_reply_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    header)) {
      return false;
    }
    data->clear();
    return header->data_length == 0 || ReadExactly(header->data_length, data, timeoutMs);
  }
  // True when the server closed the connection within the timeout: end of stream, or a reset
  // when the server left bytes of ours unread.
  bool ClosedByPeer(int timeoutMs = 10000) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char byte;
    ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool ReadExactly(size_t size, std::string* out, int timeoutMs) {
    out->assign(size, '\0');
    size_t done = 0;
    while (done < size) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t n = ::recv(m_fd, out->data() + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int m_fd = -1;
};

}  // namespace cg::testing

#endif  // CG_TESTS_HOST_RPC_TEST_SUPPORT_H_

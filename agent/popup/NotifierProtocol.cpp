/*
 * Turns window requests and answers into single JSON lines and back, and moves such lines over a
 * connected socket. Each decoder checks size, syntax and field types before it hands out a value,
 * so callers see a complete result or nothing. ReadLine measures its deadline on the TickMs()
 * clock, so callers must build deadlines from that clock too. The configuration functions settle
 * where the socket lies and which accounts count as trusted; PeerAccount supplies the account to
 * compare with that set.
 */
#include "NotifierProtocol.h"

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "noticewin/PopWinNormal.h"
#include "platform/Paths.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace noticewinui {
namespace {

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Text of one to ten digits is taken as an id and not looked up as a name: "1000" gives 1000. The
// largest id accepted is 4294967294, because the next value equals uid_t(-1), which system calls
// use for "no id".
std::optional<uid_t> AccountNamed(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 10) {
    unsigned long id = std::strtoul(name.c_str(), nullptr, 10);
    if (id <= 0xFFFFFFFEul) return uid_t(id);
    return std::nullopt;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwnam_r returns 0 with `found` null when the name does not exist, so both results need
  // testing.
  if (getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

}  // namespace

std::string NotifierSocketPath(const korbase::AgentTree& tree, const korbase::IniSections& ini) {
  std::string configured = korbase::IniValue(ini, "popup", "notifier_socket");
  if (!configured.empty()) return configured;
  return cg::platform::JoinPath(cg::platform::JoinPath(tree.stateDir, "popup"), "notifier.sock");
}

std::set<uid_t> TrustedNotifierAccounts(const korbase::IniSections& ini) {
  std::set<uid_t> accounts = {getuid(), 0};
  std::string list = korbase::IniValue(ini, "popup", "notifier_users");
  size_t start = 0;
  // `<=` allows a last round on an empty piece, which AccountNamed turns down. For "ann, 1001,"
  // the pieces are "ann", " 1001" and "", with `start` at 0, 4 and 10; then `start` becomes 11,
  // past the size of 10, and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (std::optional<uid_t> id = AccountNamed(Trim(list.substr(start, end - start)))) {
      accounts.insert(*id);
    }
    start = end + 1;
  }
  return accounts;
}

std::string EncodeRequest(const WindowRequest& request, int timeoutSeconds) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("version");
  writer.Int(kNotifierProtocolVersion);
  writer.Key("window_type");
  writer.Int(request.windowType);
  writer.Key("file_name");
  writer.String(request.fileName.c_str(), rapidjson::SizeType(request.fileName.size()));
  writer.Key("file_severity");
  writer.String(request.severity.c_str(), rapidjson::SizeType(request.severity.size()));
  writer.Key("timeout_seconds");
  writer.Int(timeoutSeconds);
  writer.EndObject();
  // The writer escapes line breaks inside strings, so the '\n' added here is the only one and a
  // file name cannot split the request in two.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::optional<WindowRequest> DecodeRequest(const std::string& line, int* timeoutSeconds) {
  if (line.size() > kMaxNotifierLine) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(line.c_str(),
                                            line.size());  // no recursion on deep input
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto version = doc.FindMember("version");
  auto type = doc.FindMember("window_type");
  auto name = doc.FindMember("file_name");
  auto severity = doc.FindMember("file_severity");
  auto timeout = doc.FindMember("timeout_seconds");
  // Presence and type are tested before each getter, since rapidjson getters require the matching
  // type. The severity is left out of this test because it is optional: when missing or not a
  // string it stays empty.
  if (version == doc.MemberEnd() || !version->value.IsInt() ||
      version->value.GetInt() != kNotifierProtocolVersion || type == doc.MemberEnd() ||
      !type->value.IsInt() || name == doc.MemberEnd() || !name->value.IsString() ||
      timeout == doc.MemberEnd() || !timeout->value.IsInt()) {
    return std::nullopt;
  }
  WindowRequest request;
  request.windowType = type->value.GetInt();
  if (request.windowType != NoticeWin::kWindowConfirmation &&
      request.windowType != NoticeWin::kWindowArchivePassword) {
    return std::nullopt;
  }
  int seconds = timeout->value.GetInt();
  if (seconds < 1 || seconds > 3600) return std::nullopt;
  request.fileName.assign(name->value.GetString(), name->value.GetStringLength());
  if (severity != doc.MemberEnd() && severity->value.IsString()) {
    request.severity.assign(severity->value.GetString(), severity->value.GetStringLength());
  }
  // Set only once everything has passed, so the caller's value is unchanged when the request is
  // refused.
  if (timeoutSeconds != nullptr) *timeoutSeconds = seconds;
  return request;
}

// The answer is pasted in as it stands, without escaping, so it must already be a JSON object with
// no raw line break in it.
std::string EncodeAnswer(const std::string& answer) { return "{\"answer\":" + answer + "}\n"; }

std::optional<std::string> DecodeAnswer(int windowType, const std::string& line) {
  if (line.size() > kMaxNotifierLine) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(line.c_str(),
                                            line.size());  // no recursion on deep input
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto answer = doc.FindMember("answer");
  if (answer == doc.MemberEnd() || !answer->value.IsObject()) return std::nullopt;
  // Writing the object out again drops the spacing it arrived with, and the shape check then runs
  // on the very text that is returned. Members beyond the required ones stay in it.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  answer->value.Accept(writer);
  std::string text(buffer.GetString(), buffer.GetSize());
  if (!IsAnswerOf(windowType, text)) return std::nullopt;
  return text;
}

// The kernel supplies these credentials, not the peer's messages, so nothing sent over the
// connection can change them.
std::optional<uid_t> PeerAccount(int fd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

// The monotonic clock does not jump when the wall clock is set, so a deadline keeps its length.
// For example, 5 s and 250000000 ns give 5250.
long long TickMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The zero timeout makes poll return at once. A hang-up or error counts as readable, so closing
// the other end of a pipe signals as well as writing to it.
bool ReadableNow(int fd) {
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Suits an exchange of one line each way: bytes that arrive in the same read after the '\n' are
// dropped, not kept for a next call.
std::optional<std::string> ReadLine(int fd, long long deadlineMs, int cancelFd) {
  std::string line;
  char buffer[4096];
  for (;;) {
    // Worked out again on each round, so signals and a peer that sends byte by byte cannot stretch
    // the deadline.
    long long left = deadlineMs - TickMs();
    if (left <= 0) return std::nullopt;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    // One wait is cut to 60000 ms so that the value fits an int; when it runs out, the loop goes
    // back to the real deadline.
    int ready = poll(p, cancelFd >= 0 ? 2 : 1, int(left > 60000 ? 60000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    // Tested before the read, so a cancel wins over a line that becomes ready in the same poll.
    if (cancelFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return std::nullopt;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, size_t(n));
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      return line.size() <= kMaxNotifierLine ? std::optional<std::string>(line) : std::nullopt;
    }
    // Stops a peer that sends no '\n' from growing the buffer without end; at most one read of
    // 4096 bytes goes past the limit.
    if (line.size() > kMaxNotifierLine) return std::nullopt;
  }
}

// send() may take only part of the text, so the loop goes on from `done`. MSG_NOSIGNAL makes a
// vanished peer an error result; without it SIGPIPE could end the whole process.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace noticewinui

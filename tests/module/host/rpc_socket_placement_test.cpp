// Where the server puts its socket: a fresh folder and socket with the modes that let local users
// connect, and an existing path replaced only when it is our own stale socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <functional>
#include <thread>

#include "tests/module/host/rpc_test_support.h"

namespace cg::testing {
namespace {

// Starts servers on prepared paths in a temporary folder and checks what they create, what they
// replace and what they leave alone. SetUp makes a run folder with mode 0755 and sends the event
// log to a file. A test then prepares the path and calls StartServer, which registers one object
// UUID, sets the path and waits for the server to listen. A refusal shows in two places:
// StartServer returns false, and ProtseqFailureReported finds the error in the event log.
constexpr uid_t kOtherUser = 65534;  // nobody

// Leaves a socket file at `path` that nobody accepts on.
void MakeStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the structure was zeroed, so the path
  // always ends with a zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Closing a bound Unix socket does not remove its file, and that is what leaves the stale entry
  // behind.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

class SocketPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_eventLog = m_dir.Sub("events.log");
    ::setenv("CG_EVENTLOG_FILE", m_eventLog.c_str(), 1);
    ::mkdir(m_dir.Sub("run").c_str(), 0755);
    m_socket = m_dir.Sub("run/dlphostdata.sock");
  }
  void TearDown() override { ::unsetenv("CG_EVENTLOG_FILE"); }

  // Starts a server on m_socket; answers whether it listens.
  bool StartServer(host::RpcServerHost* server) {
    server->AddObjectUuid(std::string_view(kSessionUuid0));
    server->SetSocketPath(m_socket);
    // Both results count, as Start returning true does not yet say that the server listens.
    return server->Start() && server->WaitUntilListening(std::chrono::seconds(10));
  }
  bool ProtseqFailureReported() const {
    return ReadFile(m_eventLog).find("DlpHostData\tDlpHostData error: ") != std::string::npos &&
           ReadFile(m_eventLog).find("RpcServerUseProtseq() failed") != std::string::npos;
  }

  TempDir m_dir;
  std::string m_eventLog;
  std::string m_socket;
  RecordingTarget m_target;
};

TEST_F(SocketPlacementTest, FreshFolderAndSocketLetLocalUsersConnect) {
  // SetUp makes only the run folder at the top, so the server has to create this path's folders
  // itself.
  m_socket = m_dir.Sub("var/run/dlphostdata.sock");
  host::RpcServerHost server(&m_target);
  ASSERT_TRUE(StartServer(&server));
  struct stat st;
  ASSERT_EQ(::lstat(m_dir.Sub("var/run").c_str(), &st), 0);
  // The mask includes the set-id and sticky bits, so none of these may be set either. Mode 0755
  // lets other users pass through the folder but not change its entries.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat(m_socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // On Linux, connecting to a Unix socket takes write permission on its file, so 0666 admits every
  // local user.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(server.SocketPath(), m_socket);
}

TEST_F(SocketPlacementTest, OwnStaleSocketIsReplaced) {
  MakeStaleSocket(m_socket);
  host::RpcServerHost server(&m_target);
  // The leftover belongs to the user who runs the server and nobody listens on it; the tests below
  // change one of these two conditions and expect a refusal.
  ASSERT_TRUE(StartServer(&server));
  int error = 0;
  cg_rpc_client* client = cg_rpc_client_create(m_socket.c_str(), kSessionUuid0, 5000, &error);
  EXPECT_EQ(cg_rpc_command2(client, 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
  cg_rpc_client_destroy(client);
}

// A client that finds the socket's name finds a server that listens: the name appears only then,
// and a server that never listens leaves no file behind.
TEST_F(SocketPlacementTest, TheSocketIsNamedOnlyOnceItListens) {
  {
    host::RpcServerHost server(&m_target);  // no object UUID: it never gets to listen
    server.SetSocketPath(m_socket);
    // Either step may report the failure, so the test does not depend on which one does.
    EXPECT_FALSE(server.Start() && server.WaitUntilListening(std::chrono::seconds(10)));
    server.Stop();
  }
  EXPECT_NE(::access(m_socket.c_str(), F_OK), 0);
  EXPECT_NE(::access((m_socket + ".new").c_str(), F_OK), 0);

  // The client thread starts first and calls as soon as the name appears. A gap between naming and
  // listening would be short, so 30 rounds give it a chance to show.
  for (int round = 0; round < 30; ++round) {
    std::atomic<int> answer{-100};
    std::thread client([&] {
      while (::access(m_socket.c_str(), F_OK) != 0) std::this_thread::yield();
      int error = 0;
      cg_rpc_client* c = cg_rpc_client_create(m_socket.c_str(), kSessionUuid0, 5000, &error);
      answer = cg_rpc_command2(c, 1, nullptr, 0, nullptr, 0);
      cg_rpc_client_destroy(c);
    });
    host::RpcServerHost server(&m_target);
    ASSERT_TRUE(StartServer(&server));
    client.join();
    EXPECT_EQ(answer.load(), CG_RPC_OK) << "round " << round;
    server.Stop();
    // The name must be gone before the next round, or that round's client would find it before its
    // server has started.
    EXPECT_NE(::access(m_socket.c_str(), F_OK), 0);
  }
}

// Paths the server must refuse and leave exactly as they are.
struct RefusedPath {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& socket)> prepare;
  // Giving a file to another user takes root, so such a case is skipped for other users.
  bool needsRoot;
};

TEST_F(SocketPlacementTest, UnsafePathsAreRefusedAndLeftAlone) {
  const RefusedPath cases[] = {
      {"symbolic link to a file",
       [](const TempDir& dir, const std::string& socket) {
         dir.Write("target.txt", "keep me");
         ASSERT_EQ(::symlink(dir.Sub("target.txt").c_str(), socket.c_str()), 0);
       },
       false},
      {"dangling symbolic link",
       [](const TempDir& dir, const std::string& socket) {
         ASSERT_EQ(::symlink(dir.Sub("nowhere.sock").c_str(), socket.c_str()), 0);
       },
       false},
      {"regular file",
       [](const TempDir& dir, const std::string& socket) {
         dir.Write("run/dlphostdata.sock", "not a socket");
       },
       false},
      {"stale socket of another user",
       [](const TempDir&, const std::string& socket) {
         MakeStaleSocket(socket);
         ASSERT_EQ(::lchown(socket.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    ::unlink(m_socket.c_str());
    ::unlink(m_eventLog.c_str());
    // The event log of the previous case was deleted just before, so an old report cannot satisfy
    // the check below.
    c.prepare(m_dir, m_socket);
    struct stat before;
    // lstat looks at the link itself, while stat would follow it and fail on the dangling one.
    ASSERT_EQ(::lstat(m_socket.c_str(), &before), 0) << c.name;

    host::RpcServerHost server(&m_target);
    EXPECT_FALSE(StartServer(&server)) << c.name;
    EXPECT_EQ(server.State(), host::RpcServerState::kStopped) << c.name;
    EXPECT_TRUE(ProtseqFailureReported()) << c.name;

    struct stat after;
    ASSERT_EQ(::lstat(m_socket.c_str(), &after), 0) << c.name << ": the entry must survive";
    // An equal inode number indicates the same entry, not one that was removed and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
  }
  // For the link case it is not enough that the link survives; the file it points to must be
  // unchanged too.
  EXPECT_EQ(ReadFile(m_dir.Sub("target.txt")), "keep me");
}

TEST_F(SocketPlacementTest, LiveServerIsNotDisplaced) {
  host::RpcServerHost first(&m_target);
  ASSERT_TRUE(StartServer(&first));
  host::RpcServerHost second(&m_target);
  // The socket in the way belongs to the same user, so ownership cannot decide here. What sets
  // this apart from the stale socket is that a server still listens on it.
  EXPECT_FALSE(StartServer(&second));
  EXPECT_TRUE(ProtseqFailureReported());
  int error = 0;
  cg_rpc_client* client = cg_rpc_client_create(m_socket.c_str(), kSessionUuid0, 5000, &error);
  EXPECT_EQ(cg_rpc_command2(client, 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
  cg_rpc_client_destroy(client);
  second.Stop();  // the refused server must not remove the live one's socket
  EXPECT_EQ(::access(m_socket.c_str(), F_OK), 0);
}

TEST_F(SocketPlacementTest, FolderOthersMayWriteIsRefused) {
  // Whoever may write to a folder without the sticky bit can remove or replace the entries in it,
  // including a socket owned by someone else.
  ASSERT_EQ(::chmod(m_dir.Sub("run").c_str(), 0777), 0);
  host::RpcServerHost server(&m_target);
  EXPECT_FALSE(StartServer(&server));
  EXPECT_TRUE(ProtseqFailureReported());
}

TEST_F(SocketPlacementTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  // The mode is still 0755, but the owner of a folder can change its mode and entries at will, so
  // the owner has to be checked as well.
  ASSERT_EQ(::chown(m_dir.Sub("run").c_str(), kOtherUser, kOtherUser), 0);
  host::RpcServerHost server(&m_target);
  EXPECT_FALSE(StartServer(&server));
  EXPECT_TRUE(ProtseqFailureReported());
}

}  // namespace
}  // namespace cg::testing

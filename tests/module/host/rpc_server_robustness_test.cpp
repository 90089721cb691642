// The server under load and under broken or hostile callers: concurrent and blocked calls,
// callers that leave mid-call or trickle bytes, the concurrent-call limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/module/host/rpc_test_support.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Checks that other callers are still served while some calls block, stall or break off.
// BlockCommand holds calls of one command inside the target, WaitInside returns once the given
// number is there, and Release lets them go; tests release before they join the blocked callers,
// which are waiting for their replies. Limits are handed to ServerFixture before the server
// starts. RaiseOpenFileLimit lifts the soft limit of open files as far as the hard limit allows,
// never lowers it, and fails if that is not enough.
void RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, wanted) << "the hard limit of open files is too low for this test";
}

TEST(RpcServerRobustness, BlockedCallDoesNotHoldUpOtherCalls) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().BlockCommand(1);  // a confirmation window that waits for the user
  std::thread blocked([&] {
    auto client = fixture.Client();
    uint8_t reply[2] = {0, 0};
    uint32_t length = 2;
    EXPECT_EQ(cg_rpc_command1(client.get(), 1, "{}", 2, nullptr, 0, reply, &length), CG_RPC_OK);
  });
  // Without this wait the loop below could finish before the blocked call arrives, and would prove
  // nothing.
  ASSERT_TRUE(fixture.target().WaitInside(1));
  auto client = fixture.Client();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(cg_rpc_command2(client.get(), 6, "{}", 2, nullptr, 0), CG_RPC_OK);
  }
  fixture.target().Release();
  blocked.join();
  // The 20 calls of the loop plus the one that was blocked.
  EXPECT_EQ(fixture.target().CallCount(), 21u);
}

TEST(RpcServerRobustness, ClientThatLeavesMidCallLeavesTheServerHealthy) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().BlockCommand(1);
  fixture.target().SetAnswer([](uint32_t, uint8_t* reply, uint32_t*) {
    if (reply != nullptr) reply[0] = 1;
  });
  {
    RawConnection connection(fixture.socketPath());
    ASSERT_TRUE(
        connection.Send(EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, 1, "{}", "", "rr")));
    ASSERT_TRUE(fixture.target().WaitInside(1));
  }                            // the caller is gone while its call is inside the handler
  fixture.target().Release();  // the reply now goes to a closed socket: no SIGPIPE, no crash

  auto client = fixture.Client();
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t length = 2;
  // Command 1 is used again on purpose: Release has to lift the block for later calls too, not
  // just for the one that was inside.
  EXPECT_EQ(cg_rpc_command1(client.get(), 1, "{}", 2, nullptr, 0, reply, &length), CG_RPC_OK);
  EXPECT_EQ(reply[0], 1);
}

TEST(RpcServerRobustness, ClientThatLeavesMidFrameIsNeverDispatched) {
  LogCatcher log;
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  const std::string frame =
      EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, 1, "{\"a\":1}", "", "rr");
  // The three cuts fall inside the header, right behind it, and one byte short of the complete
  // frame.
  for (size_t cut : {size_t{10}, size_t{CG_WIRE_REQUEST_HEADER_SIZE}, frame.size() - 1}) {
    RawConnection connection(fixture.socketPath());
    ASSERT_TRUE(connection.Send(frame.substr(0, cut)));
  }
  auto client = fixture.Client();
  EXPECT_EQ(cg_rpc_command2(client.get(), 2, "{}", 2, nullptr, 0), CG_RPC_OK);
  EXPECT_EQ(fixture.target().CallCount(), 1u);
}

TEST(RpcServerRobustness, TricklingCallerIsCutOffWhileOthersAreServed) {
  LogCatcher log;
  host::RpcServerLimits limits;
  // This limit has to cover the frame as a whole and not restart with each byte. The frame is over
  // 70 bytes long, so at one byte per 50 ms it would take more than 3 s, although the caller never
  // pauses for as long as 300 ms.
  limits.frameTimeout = 300ms;
  ServerFixture fixture(limits);
  ASSERT_TRUE(fixture.Start());
  const std::string frame = EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, 1, "{}", "", "rr");
  RawConnection slow(fixture.socketPath());
  ASSERT_TRUE(slow.Send(frame.substr(0, 5)));
  auto client = fixture.Client();
  const auto started = std::chrono::steady_clock::now();
  bool cutOff = false;
  for (size_t i = 5; i < frame.size() && !cutOff; ++i) {
    EXPECT_EQ(cg_rpc_command2(client.get(), 2, "{}", 2, nullptr, 0), CG_RPC_OK);
    if (!slow.Send(frame.substr(i, 1))) cutOff = true;
    std::this_thread::sleep_for(50ms);
    if (std::chrono::steady_clock::now() - started > 5s) break;
  }
  // A close that comes after the last successful send is not seen by the loop, so the receiving
  // side is asked as well.
  EXPECT_TRUE(cutOff || slow.ClosedByPeer(2000));
  EXPECT_EQ(log.CountContaining("call not received in time"), 1u);
  // Command 2 comes from the healthy client; a 1 here would mean that the unfinished frame was
  // dispatched.
  for (const auto& call : fixture.target().Calls()) EXPECT_EQ(call.command, 2u);
}

TEST(RpcServerRobustness, IdleConnectionIsClosedAfterTheIdleTimeout) {
  host::RpcServerLimits limits;
  limits.idleTimeout = 200ms;
  ServerFixture fixture(limits);
  ASSERT_TRUE(fixture.Start());
  RawConnection idle(fixture.socketPath());
  // Nothing was sent on this connection, so no frame has begun and only the idle timeout can end
  // it.
  EXPECT_TRUE(idle.ClosedByPeer(5000));
}

TEST(RpcServerRobustness, ManyConcurrentCallsAllCompleteInsideTheTarget) {
  constexpr size_t kCalls = host::RpcServerHost::kMaxConcurrentCalls;  // 1234
  // Client and server sit in one process, so both socket ends of each call count against the same
  // limit. With 1234 calls this asks for 4 * 1234 + 64 = 5000 descriptors.
  RaiseOpenFileLimit(4 * kCalls + 64);
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().BlockCommand(1);  // every call stays inside until all are there
  // Writes 0 over the caller's 0xA5, so each caller can tell that its reply really came back.
  fixture.target().SetAnswer([](uint32_t, uint8_t* reply, uint32_t*) { reply[0] = 0; });
  // All threads share this client. Its timeout matches the 60 s wait below, because the first
  // callers stay blocked until the last one has arrived.
  auto client = fixture.Client(kSessionUuid5, 60000);
  std::atomic<size_t> passed{0};
  std::vector<std::thread> callers;
  callers.reserve(kCalls);
  for (size_t i = 0; i < kCalls; ++i) {
    callers.emplace_back([&] {
      uint8_t reply[2] = {0xA5, 0xA5};
      uint32_t length = 2;
      if (cg_rpc_command1(client.get(), 1, "{}", 2, nullptr, 0, reply, &length) == CG_RPC_OK &&
          reply[0] == 0) {
        ++passed;
      }
    });
  }
  // Kept in a variable and checked after the joins. An ASSERT here would return with threads still
  // running, and destroying a joinable std::thread terminates the process.
  const bool allInside = fixture.target().WaitInside(kCalls, 60s);
  fixture.target().Release();
  for (auto& t : callers) t.join();
  EXPECT_TRUE(allInside);
  EXPECT_EQ(passed.load(), kCalls);
}

TEST(RpcServerRobustness, CallBeyondTheConcurrentLimitIsRefusedAsTooBusy) {
  host::RpcServerLimits limits;
  limits.maxConcurrentCalls = 2;
  ServerFixture fixture(limits);
  ASSERT_TRUE(fixture.Start());
  fixture.target().BlockCommand(1);
  std::vector<std::thread> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.emplace_back([&] {
      auto client = fixture.Client();
      EXPECT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
    });
  }
  ASSERT_TRUE(fixture.target().WaitInside(2));
  auto client = fixture.Client();
  // Command 6 is not blocked in the target, so it is the limit of 2 that turns this call away.
  EXPECT_EQ(cg_rpc_command2(client.get(), 6, nullptr, 0, nullptr, 0),
            int(CG_RPC_S_SERVER_TOO_BUSY));
  fixture.target().Release();
  for (auto& t : blocked) t.join();
  // The refusal does not stick to the client: once the blocked calls have ended, the same client
  // is served.
  EXPECT_EQ(cg_rpc_command2(client.get(), 6, nullptr, 0, nullptr, 0), CG_RPC_OK);
}

TEST(RpcServerRobustness, ClientTimeoutEndsAWaitForABlockedCall) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().BlockCommand(1);
  auto client = fixture.Client(kSessionUuid5, 200);
  EXPECT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_ERR_TIMEOUT);
  // Only the client has given up; its call is still held inside the target until this lets it go.
  fixture.target().Release();
}

TEST(RpcServerRobustness, StopWithIdleConnectionsReturns) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i)
    idle.push_back(std::make_unique<RawConnection>(fixture.socketPath()));
  auto client = fixture.Client();
  // A completed call shows that the server was serving with the 20 silent connections open, so the
  // stop meets a running server.
  ASSERT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
  const auto started = std::chrono::steady_clock::now();
  fixture.server().Stop();
  // The bound shows that Stop does not wait for the idle callers to speak or leave.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (auto& connection : idle) EXPECT_TRUE(connection->ClosedByPeer(1000));
}

}  // namespace
}  // namespace cg::testing

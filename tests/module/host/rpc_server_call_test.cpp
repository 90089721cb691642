// Calls over a real socket: each procedure reaches the dispatch target with the right arguments,
// the reply buffer behaves as an in/out buffer, and refused calls never reach the target.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/module/host/rpc_test_support.h"

namespace cg::testing {
namespace {

// Sends calls to a server on a real socket and checks both ends: what the recording target was
// given and what the caller gets back. ServerFixture holds the server and its target, and Start
// has to succeed before a client or a raw connection can reach it. Ordinary calls go through the
// cg_rpc client functions, while tests that need call ids or damaged bytes build frames with
// EncodeCall and send them over a RawConnection. Bytes turns memory into a string of explicit
// length, so buffers can be compared whatever they contain.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

TEST(RpcServerCall, Command1ReachesTheTargetWithAllSevenValues) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().SetAnswer([](uint32_t, uint8_t* reply, uint32_t*) { reply[0] = 1; });
  auto client = fixture.Client();
  ASSERT_NE(client, nullptr);

  const std::string json = "{\"source_file\":\"NO FILE\"}";
  // The explicit length of 4 keeps both zero bytes; without it the string would stop at the first
  // one and hold just "a".
  const std::string text("a\0b\0", 4);
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  ASSERT_EQ(cg_rpc_command1(client.get(), 1, json.data(), uint32_t(json.size()), text.data(),
                            uint32_t(text.size()), reply, &replyLength),
            CG_RPC_OK);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 0xA5) << "a byte the handler did not write keeps the caller's prefill";
  EXPECT_EQ(replyLength, 2u);

  auto calls = fixture.target().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 1u);
  EXPECT_EQ(calls[0].first, json);
  EXPECT_EQ(calls[0].second, text);
  EXPECT_FALSE(calls[0].replyNull);
  EXPECT_FALSE(calls[0].replyLengthNull);
  EXPECT_EQ(calls[0].replyLengthIn, 2u);
  // replyIn is what the target found in the buffer on entry, so the caller's two bytes travel to
  // the server and not only back.
  EXPECT_EQ(calls[0].replyIn, "\xa5\xa5");
  ASSERT_TRUE(calls[0].hadCaller);
  // Client and server share this process, so the identity of the caller must be the test's own.
  EXPECT_EQ(calls[0].caller.pid, getpid());
  EXPECT_EQ(calls[0].caller.uid, getuid());
}

TEST(RpcServerCall, NegativeCommandArrivesAsItsUnsignedValue) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  auto client = fixture.Client();
  uint8_t reply[2] = {0, 0};
  uint32_t replyLength = 2;
  ASSERT_EQ(cg_rpc_command1(client.get(), -1, nullptr, 0, nullptr, 0, reply, &replyLength),
            CG_RPC_OK);
  ASSERT_EQ(fixture.target().CallCount(), 1u);
  // -1 keeps its 32 bits and is read as unsigned: 4294967296 - 1 = 4294967295.
  EXPECT_EQ(fixture.target().Calls()[0].command, 4294967295u);
}

TEST(RpcServerCall, ReplyLengthChangedByTheHandlerComesBack) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  fixture.target().SetAnswer([](uint32_t, uint8_t* reply, uint32_t* replyLength) {
    // Seven characters are copied and the terminating zero is left out, which matches the length
    // set next.
    std::memcpy(reply, "{\"x\":1}", 7);
    *replyLength = 7;
  });
  auto client = fixture.Client();
  std::string reply(64, '\xA5');
  uint32_t replyLength = 64;
  ASSERT_EQ(cg_rpc_command1(client.get(), 7, "{}", 2, nullptr, 0, reply.data(), &replyLength),
            CG_RPC_OK);
  EXPECT_EQ(replyLength, 7u);
  EXPECT_EQ(reply.substr(0, 7), "{\"x\":1}");
  // The buffer had 64 bytes and 7 came back, so the other 57 still hold the caller's prefill.
  EXPECT_EQ(reply.substr(7), std::string(57, '\xA5'));
}

TEST(RpcServerCall, Command2GivesTheTargetNullReplyAndNullReplyLength) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  auto client = fixture.Client();
  ASSERT_EQ(cg_rpc_command2(client.get(), 1, "{}", 2, "zz", 2), CG_RPC_OK);
  auto calls = fixture.target().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 1u);
  EXPECT_EQ(calls[0].first, "{}");
  EXPECT_EQ(calls[0].second, "zz");
  // Command2 has no reply arguments on the client side. Code behind the target that serves both
  // commands has to test these pointers before it writes through them.
  EXPECT_TRUE(calls[0].replyNull);
  EXPECT_TRUE(calls[0].replyLengthNull);
}

TEST(RpcServerCall, SearchMtpStreamDoesNotReachTheTargetAndLeavesTheReply) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  auto client = fixture.Client();
  const uint16_t text[] = {'m', 't', 'p'};
  uint8_t reply[4] = {9, 8, 7, 6};
  uint32_t replyLength = 4;
  // The call succeeds although the target is never entered, so an OK from this procedure does not
  // show that anything was dispatched.
  ASSERT_EQ(cg_rpc_search_mtp_stream(client.get(), text, 3, 1, 2, 3, "buf", 3, reply, &replyLength),
            CG_RPC_OK);
  EXPECT_EQ(replyLength, 4u);
  EXPECT_EQ(Bytes(reply, 4), Bytes("\x09\x08\x07\x06", 4));
  EXPECT_EQ(fixture.target().CallCount(), 0u);
}

TEST(RpcServerCall, OneConnectionCarriesManyCalls) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  RawConnection connection(fixture.socketPath());
  ASSERT_TRUE(connection.connected());
  for (uint64_t id = 1; id <= 50; ++id) {
    // The id is also sent as the command. Each reply is read before the next call goes out, so a
    // reply that belongs to another call shows up at once as a wrong id.
    ASSERT_TRUE(connection.Send(
        EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid0, int32_t(id), "j", "", "rr", id)));
    cg_wire_reply_header header;
    std::string data;
    ASSERT_TRUE(connection.ReadReply(&header, &data));
    EXPECT_EQ(header.call_id, id);
    EXPECT_EQ(header.status, CG_RPC_S_OK);
    // No answer is set on the target, so the reply bytes come back as they were sent.
    EXPECT_EQ(data, "rr");
  }
  EXPECT_EQ(fixture.target().CallCount(), 50u);
}

TEST(RpcServerCall, UnknownObjectUuidIsRefusedAndLogged) {
  LogCatcher log;
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  // This UUID is well formed, so the client accepts it and it is the server that turns the call
  // down. A malformed one already fails when the client is created.
  auto client = fixture.Client("FDA451D0-093F-4E55-A25A-50C81DFB0707");
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t replyLength = 2;
  EXPECT_EQ(cg_rpc_command1(client.get(), 1, "{}", 2, nullptr, 0, reply, &replyLength),
            int(CG_EPT_S_NOT_REGISTERED));
  EXPECT_EQ(replyLength, 2u);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_EQ(fixture.target().CallCount(), 0u);
  EXPECT_EQ(log.CountContaining("status=1753"), 1u);
}

// Frames a broken client might send; none may reach the target.
struct RefusedFrame {
  const char* name;
  std::string frame;
  uint32_t status;
  bool connectionClosed;  // the server closes when it can no longer tell where frames begin
};

TEST(RpcServerCall, MalformedFramesAreRefusedWithoutReachingTheTarget) {
  // Declared before the fixture and therefore destroyed after it, so the catcher is in place for
  // the server's whole life.
  LogCatcher log;
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  const std::string good = EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, 1, "{}", "", "rr");
  // Works on a copy of the good frame, so each case differs from a call that is served only by its
  // own change.
  auto with = [&](std::function<void(std::string*)> change) {
    std::string frame = good;
    change(&frame);
    return frame;
  };
  const RefusedFrame cases[] = {
      {"bad magic", with([](std::string* f) { (*f)[1] = 'X'; }), CG_RPC_S_PROTOCOL_ERROR, true},
      {"huge body length", with([](std::string* f) { Put32(f, 56, 0xFFFFFFF0u); }),
       CG_RPC_S_PROTOCOL_ERROR, true},
      {"other interface", with([](std::string* f) { (*f)[9] ^= 0x40; }), CG_RPC_S_UNKNOWN_IF,
       false},
      {"interface version 2.0", with([](std::string* f) { Put16(f, 24, 2); }), CG_RPC_S_UNKNOWN_IF,
       false},
      {"procedure 9", with([](std::string* f) { Put32(f, 28, 9); }), CG_RPC_S_PROCNUM_OUT_OF_RANGE,
       false},
      {"lengths disagree with the body", with([](std::string* f) { Put32(f, 68, 1); }),
       CG_RPC_X_BAD_STUB_DATA, false},
      {"buffer over the limit", with([](std::string* f) {
         // The body length is raised together with the buffer length. The two agree, unlike in the
         // case before, and the limit alone is left as the reason to refuse.
         Put32(f, 72, CG_WIRE_DEFAULT_MAX_BUFFER + 1);
         Put32(f, 56, 16 + 2 + 2 + CG_WIRE_DEFAULT_MAX_BUFFER + 1);
       }),
       CG_RPC_X_BAD_STUB_DATA, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new connection, because the server closes some of them.
    RawConnection connection(fixture.socketPath());
    ASSERT_TRUE(connection.connected()) << c.name;
    std::string frame = c.frame;
    if (std::string(c.name) == "buffer over the limit") {
      // The declared body must really arrive for the parser to see the lengths.
      frame.append(CG_WIRE_DEFAULT_MAX_BUFFER + 1, 'x');
    }
    ASSERT_TRUE(connection.Send(frame)) << c.name;
    cg_wire_reply_header header;
    std::string data;
    ASSERT_TRUE(connection.ReadReply(&header, &data)) << c.name;
    EXPECT_EQ(header.status, c.status) << c.name;
    EXPECT_EQ(header.data_length, 0u) << c.name;
    // Where the connection stays open, the server must have consumed the refused frame to its last
    // byte. Any byte left over would shift the start of the good frame sent next, and that call
    // would fail.
    if (c.connectionClosed) {
      EXPECT_TRUE(connection.ClosedByPeer()) << c.name;
    } else {
      // The connection stays usable for a good call.
      ASSERT_TRUE(connection.Send(good)) << c.name;
      ASSERT_TRUE(connection.ReadReply(&header, &data)) << c.name;
      EXPECT_EQ(header.status, CG_RPC_S_OK) << c.name;
    }
  }
  size_t goodCalls = 0;
  // Two of the seven cases end with a closed connection, so 7 - 2 = 5 good calls are expected.
  for (const auto& c : cases) goodCalls += c.connectionClosed ? 0 : 1;
  EXPECT_EQ(fixture.target().CallCount(), goodCalls) << "only the good follow-up calls arrive";
  EXPECT_EQ(log.CountContaining("call refused"), std::size(cases));
}

TEST(RpcServerCall, BothObjectUuidsEqualRegistersAndServes) {
  ServerFixture fixture({}, {kSessionUuid0, kSessionUuid0});
  ASSERT_TRUE(fixture.Start());
  // Duplicates are kept, so the list has two entries, yet the call below reaches the target once.
  EXPECT_EQ(fixture.server().RegisteredObjectUuids().size(), 2u);
  auto client = fixture.Client(kSessionUuid0);
  EXPECT_EQ(cg_rpc_command2(client.get(), 6, "{}", 2, nullptr, 0), CG_RPC_OK);
  EXPECT_EQ(fixture.target().CallCount(), 1u);
}

TEST(RpcServerCall, InvalidObjectUuidTextIsSkippedAndTheOthersServe) {
  // Session 256 formats to a text one digit too long.
  ServerFixture fixture({}, {"FDA451D0-093F-4E55-A25A-50C81DFB07100", kSessionUuid0});
  ASSERT_TRUE(fixture.Start());
  auto registered = fixture.server().RegisteredObjectUuids();
  ASSERT_EQ(registered.size(), 1u);
  // A UUID in text form has 36 characters, and one more is needed for the terminating zero.
  char text[37];
  cg_wire_format_uuid(&registered[0], text);
  EXPECT_STREQ(text, kSessionUuid0);
  auto client = fixture.Client(kSessionUuid0);
  EXPECT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
}

TEST(RpcServerCall, ClientReportsAnUnreachableHost) {
  TempDir dir;
  int error = 0;
  // Creating a client does not need a server: the missing socket is reported by the first call. A
  // malformed UUID is different, as it makes the creation itself fail and sets the error.
  cg_rpc_client* client =
      cg_rpc_client_create(dir.Sub("none.sock").c_str(), kSessionUuid0, 1000, &error);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(cg_rpc_command2(client, 1, nullptr, 0, nullptr, 0), CG_RPC_ERR_UNREACHABLE);
  cg_rpc_client_destroy(client);
  EXPECT_EQ(cg_rpc_client_create(dir.Sub("x").c_str(), "not-a-uuid", 0, &error), nullptr);
  EXPECT_EQ(error, CG_RPC_ERR_ARGUMENT);
}

TEST(RpcServerCall, ForkedChildUsesAConnectionOfItsOwn) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  auto client = fixture.Client();
  ASSERT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_OK);  // pools one
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reports through its exit code, since an expectation that fails in the child would
    // not be seen by the parent. _exit also skips destructors and exit handlers, so the child does
    // not tear down the fixture it inherited.
    _exit(cg_rpc_command2(client.get(), 2, nullptr, 0, nullptr, 0) == CG_RPC_OK ? 0 : 1);
  }
  int status = 0;
  // Waiting here, before the third call, fixes the order of the recorded calls, so index 1 is the
  // child's.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(cg_rpc_command2(client.get(), 3, nullptr, 0, nullptr, 0), CG_RPC_OK);
  auto calls = fixture.target().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].caller.pid, child) << "the child's call came on the child's own connection";
  EXPECT_EQ(calls[2].caller.pid, getpid());
}

TEST(RpcServerCall, StopRemovesTheSocketAndClientsSeeTheHostGone) {
  ServerFixture fixture;
  ASSERT_TRUE(fixture.Start());
  auto client = fixture.Client();
  ASSERT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_OK);
  fixture.server().Stop();
  EXPECT_EQ(fixture.server().State(), host::RpcServerState::kStopped);
  EXPECT_NE(::access(fixture.socketPath().c_str(), F_OK), 0);
  // This client has already completed a call, so it may still hold a connection from before the
  // stop. The caller must get the same error as for a path where no server ever was.
  EXPECT_EQ(cg_rpc_command2(client.get(), 1, nullptr, 0, nullptr, 0), CG_RPC_ERR_UNREACHABLE);
}

}  // namespace
}  // namespace cg::testing

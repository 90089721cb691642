// The frame parser on its own: well-formed frames round-trip, every kind of malformed frame gets
// its RPC status.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rpcclient/cg_rpc_wire.h"
#include "tests/module/host/rpc_test_support.h"

namespace cg::testing {
namespace {

// Well-formed frames in these tests carry only a few bytes per buffer and stay far below this
// limit. The malformed case that claims a second length of 2000 is the one that exceeds it.
const cg_wire_limits kLimits{1024};

// The parsed request hands out bare pointers, so the tests keep the frame in a named local until
// they have finished reading the request; a temporary string would already be gone.
uint32_t Parse(const std::string& frame, cg_wire_request* out) {
  return cg_wire_parse_request(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                               &kLimits, out);
}

TEST(RpcWireFormat, Command1FramePointsIntoItsBuffers) {
  const std::string frame =
      EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, -1, "{\"a\":1}", "XY", "\xa5\xa5", 99);
  cg_wire_request request;
  ASSERT_EQ(Parse(frame, &request), CG_RPC_S_OK);
  EXPECT_EQ(request.header.procedure, CG_WIRE_PROC_COMMAND1);
  EXPECT_EQ(request.header.call_id, 99u);
  EXPECT_EQ(request.command, -1);
  // The length has to come from the request because EncodeCall places the buffers back to back
  // with no terminator. Read as a C string, the first buffer would run on into "XY" and the
  // prefill bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.first), request.first_length),
            "{\"a\":1}");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.second), request.second_length),
            "XY");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.reply_prefill), request.reply_length),
            "\xa5\xa5");
  const cg_wire_uuid expected = Uuid(kSessionUuid5);
  EXPECT_EQ(0, std::memcmp(request.header.object_id.bytes, expected.bytes, 16));
}

TEST(RpcWireFormat, SearchMtpStreamCarriesTextLongsAndBuffer) {
  const int32_t longs[3] = {1, -2, 3};
  // The explicit length 4 keeps the embedded zero bytes, which gives two UTF-16 units. Without it
  // the string would end after "h", and its single byte would be refused as half a unit.
  const std::string text("h\0i\0", 4);
  const std::string frame =
      EncodeCall(CG_WIRE_PROC_SEARCH_MTP_STREAM, kSessionUuid0, 0, text, "buf", "rr", 5, longs);
  cg_wire_request request;
  ASSERT_EQ(Parse(frame, &request), CG_RPC_S_OK);
  EXPECT_EQ(request.first_length, 4u);
  // The middle value is negative so that a sign lost on the way through the frame would show up.
  EXPECT_EQ(request.longs[0], 1);
  EXPECT_EQ(request.longs[1], -2);
  EXPECT_EQ(request.longs[2], 3);
  EXPECT_EQ(request.second_length, 3u);
  EXPECT_EQ(request.reply_length, 2u);
}

TEST(RpcWireFormat, EmptyBuffersGiveNonNullPointers) {
  const std::string frame = EncodeCall(CG_WIRE_PROC_COMMAND2, kSessionUuid0, 1, "", "", "");
  cg_wire_request request;
  ASSERT_EQ(Parse(frame, &request), CG_RPC_S_OK);
  // An empty buffer is told from its length of 0, not from a null pointer, so code behind the
  // parser gets a pointer even when there is nothing to read.
  EXPECT_NE(request.first, nullptr);
  EXPECT_NE(request.second, nullptr);
  EXPECT_EQ(request.reply_length, 0u);
}

// Parsing takes lower-case digits while formatting writes upper case, so the round trip keeps the
// value but not the spelling.
TEST(RpcWireFormat, UuidTextsRoundTripAndBadTextsAreRefused) {
  cg_wire_uuid uuid;
  ASSERT_TRUE(cg_wire_parse_uuid("fda451d0-093f-4e55-a25a-50c81dfb071a", 36, &uuid));
  // Holds the 36 characters of the text and its terminator.
  char text[37];
  cg_wire_format_uuid(&uuid, text);
  EXPECT_STREQ(text, "FDA451D0-093F-4E55-A25A-50C81DFB071A");
  // In order: 37 characters, braces that still add up to 36 characters, a G that is no hex digit,
  // a plus where the first dash belongs, and no text. The second, third and fourth have the right
  // length, so a check of the length alone would let them through.
  for (const char* bad :
       {"FDA451D0-093F-4E55-A25A-50C81DFB07100", "{FDA451D0-093F-4E55-A25A-50C81DFB07}",
        "FDA451D0-093F-4E55-A25A-50C81DFB07G0", "FDA451D0+093F-4E55-A25A-50C81DFB0700", ""}) {
    EXPECT_FALSE(cg_wire_parse_uuid(bad, std::strlen(bad), &uuid)) << bad;
  }
}

// Each case breaks one thing of a valid Command1 frame.
struct MalformedCase {
  const char* name;
  // Edits the frame in place; the loop hands it a fresh copy of the valid frame, so one case's
  // damage can't reach the next.
  std::function<void(std::string*)> breakFrame;
  uint32_t status;
};

TEST(RpcWireFormat, MalformedFramesGetTheirStatus) {
  // The buffers take 5, 6 and 2 bytes, 13 together. Writing 4 as the first length makes the sum 12
  // and leaves one body byte that no buffer claims, while 100 reaches past the end. The two reply
  // bytes also matter: they are what makes the frame invalid once its procedure is changed to
  // Command2.
  const std::string good =
      EncodeCall(CG_WIRE_PROC_COMMAND1, kSessionUuid5, 1, "first", "second", "rr");
  const MalformedCase cases[] = {
      {"bad magic", [](std::string* f) { (*f)[0] = 'X'; }, CG_RPC_S_PROTOCOL_ERROR},
      {"wire version 2", [](std::string* f) { Put16(f, 4, 2); }, CG_RPC_S_PROTOCOL_ERROR},
      {"header size 65", [](std::string* f) { Put16(f, 6, 65); }, CG_RPC_S_PROTOCOL_ERROR},
      {"flags set", [](std::string* f) { Put32(f, 60, 1); }, CG_RPC_S_PROTOCOL_ERROR},
      {"body length over the limit", [](std::string* f) { Put32(f, 56, 0xFFFFFFFFu); },
       CG_RPC_S_PROTOCOL_ERROR},
      {"truncated header", [](std::string* f) { f->resize(40); }, CG_RPC_S_PROTOCOL_ERROR},
      {"truncated body", [](std::string* f) { f->pop_back(); }, CG_RPC_S_PROTOCOL_ERROR},
      {"trailing byte", [](std::string* f) { f->push_back('z'); }, CG_RPC_S_PROTOCOL_ERROR},
      {"other interface", [](std::string* f) { (*f)[8] ^= 1; }, CG_RPC_S_UNKNOWN_IF},
      {"interface major 2", [](std::string* f) { Put16(f, 24, 2); }, CG_RPC_S_UNKNOWN_IF},
      {"interface minor 1", [](std::string* f) { Put16(f, 26, 1); }, CG_RPC_S_UNKNOWN_IF},
      {"procedure 3", [](std::string* f) { Put32(f, 28, 3); }, CG_RPC_S_PROCNUM_OUT_OF_RANGE},
      {"first length beyond the body", [](std::string* f) { Put32(f, 68, 100); },
       CG_RPC_X_BAD_STUB_DATA},
      {"lengths short of the body", [](std::string* f) { Put32(f, 68, 4); },
       CG_RPC_X_BAD_STUB_DATA},
      {"second length over the buffer limit", [](std::string* f) { Put32(f, 72, 2000); },
       CG_RPC_X_BAD_STUB_DATA},
      {"body shorter than its fixed part",
       [](std::string* f) {
         // Shortens the body to 8 bytes, then writes the same 8 into the body length. Both steps
         // are needed: with the old length left in place the frame would count as truncated and
         // give a protocol error, not the bad stub data expected here.
         f->resize(CG_WIRE_REQUEST_HEADER_SIZE + 8);
         Put32(f, 56, 8);
       },
       CG_RPC_X_BAD_STUB_DATA},
      {"Command2 with a reply buffer", [](std::string* f) { Put32(f, 28, 2); },
       CG_RPC_X_BAD_STUB_DATA},
  };
  for (const auto& c : cases) {
    std::string frame = good;
    c.breakFrame(&frame);
    cg_wire_request request;
    EXPECT_EQ(Parse(frame, &request), c.status) << c.name;
  }
}

TEST(RpcWireFormat, SearchMtpStreamTextMustBeWholeUtf16Units) {
  // "odd" is three bytes, one whole UTF-16 unit and a half. The same text is fine as a first
  // buffer of Command1, where "first" has five bytes, so the rule belongs to this procedure.
  const std::string frame =
      EncodeCall(CG_WIRE_PROC_SEARCH_MTP_STREAM, kSessionUuid0, 0, "odd", "", "");
  cg_wire_request request;
  EXPECT_EQ(Parse(frame, &request), CG_RPC_X_BAD_STUB_DATA);
}

TEST(RpcWireFormat, ReplyHeaderRoundTripsAndRejectsOtherFrames) {
  uint8_t bytes[CG_WIRE_REPLY_HEADER_SIZE];
  // The status is a failure code on purpose: a reply header has to carry errors back as faithfully
  // as success.
  cg_wire_encode_reply_header(bytes, 42, CG_EPT_S_NOT_REGISTERED, 2, 0);
  cg_wire_reply_header header;
  ASSERT_TRUE(cg_wire_parse_reply_header(bytes, sizeof(bytes), &header));
  EXPECT_EQ(header.call_id, 42u);
  EXPECT_EQ(header.status, CG_EPT_S_NOT_REGISTERED);
  EXPECT_EQ(header.reply_length, 2u);
  bytes[3] = 'Q';  // a request magic
  EXPECT_FALSE(cg_wire_parse_reply_header(bytes, sizeof(bytes), &header));
  EXPECT_FALSE(cg_wire_parse_reply_header(bytes, 31, &header));
}

}  // namespace
}  // namespace cg::testing

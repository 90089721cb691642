// The instant-messaging channel through a real policy store: the client table, the message scan
// and the reply.
#include <gtest/gtest.h>

#include "support/Log.h"
#include "support/TextEncoding.h"

#include "channels/IMControl.h"
#include "tests/module/channels/ChannelFixture.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::Request;
using cg::testing::Utf16Le;

// Checks instant messaging from the client table to the reply byte. ApplyImClient recognises a
// client by name and sets ids in the request map. The fixture tests send command 6 with the client
// in the JSON request and the message as UTF-16 in the body, then look at the reply and the log.
// Reply 1 means blocked, 0 passed, and 0xA5, which the buffer holds beforehand, that nothing was
// written.
const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["secret"]}],
  "targets": [{"name": "t_im", "severity": 3,
               "channels": ["QQ", "WEIXIN", "FEIQ", "WORK_WEIXIN", "DING_TALK"],
               "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no"}]}])";

TEST(ImClientTable, KnownClientsSetTheirIdsWhateverTheRequestSaid) {
  struct Case {
    const char* name;
    const char* itemId;  // null: not a client
  } cases[] = {{"QQ", "31"},          {"WEIXIN", "32"},     {"FEIQ", "33"},
               {"WORK_WEIXIN", "36"}, {"DING_TALK", "37"},  {"qq", nullptr},
               {"", nullptr},         {"WEIXIN ", nullptr}, {"DINGTALK", nullptr}};
  for (const auto& c : cases) {
    RequestMap request;
    // Names must match exactly, so `qq` in lower case and `WEIXIN ` with a trailing space are not
    // clients. The channel id changes from 0 to 3 even for those, but the item id keeps its 99
    // unless the name is in the table.
    request["CHANNEL_NAME"] = c.name;
    request["channelitem_id"] = "99";
    request["channel_id"] = "0";
    EXPECT_EQ(ApplyImClient(&request), c.itemId != nullptr) << c.name;
    EXPECT_EQ(request["channel_id"], "3") << c.name;
    EXPECT_EQ(request["channelitem_id"], c.itemId != nullptr ? c.itemId : "99") << c.name;
  }
}

class ImChannelTest : public cg::testing::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions)));
  }
  uint8_t Send(const std::string& client, std::u16string_view message, uint32_t replyLength = 2) {
    std::string req = Request({{"CHANNEL_NAME", client}});
    // The body length is counted in bytes, two for each UTF-16 unit. `the secret plan` therefore
    // travels as 30 bytes, while the log line reports the 15 bytes of its converted text.
    std::string body = Utf16Le(message);
    // The array has two bytes whatever `replyLength` claims, so a test can announce a shorter
    // reply and still inspect the first byte.
    uint8_t reply[2] = {0xA5, 0xA5};
    ctrl_.HandleCommand(6, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                        reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), reply,
                        &replyLength);
    return reply[0];
  }
  CIMControl ctrl_{&store_};
};

TEST_F(ImChannelTest, MessagesAreScannedUnderTheirClient) {
  EXPECT_EQ(Send("WORK_WEIXIN", u"the secret plan"), 1);
  // The message is what the policy protects: the log holds its length and digest only.
  EXPECT_TRUE(Logged("[dlp][channelguard][im] receive message content: 15 bytes, sha256 " +
                     Sha256OfBuffer("the secret plan", 15).substr(0, 12)));
  EXPECT_FALSE(Logged("secret plan"));
  EXPECT_TRUE(Logged("[dlp][channelguard][im] scan was successful."));
  EXPECT_TRUE(Logged("[dlp][channelguard][IM] scan end:content hit,block."));
  EXPECT_EQ(Send("DING_TALK", u"hello"), 0);
  // The message before this one logged the same success line, which would otherwise satisfy the
  // check for the empty message.
  ClearLines();
  EXPECT_EQ(Send("QQ", u""), 0);  // an empty message is still scanned
  EXPECT_TRUE(Logged("[dlp][channelguard][im] scan was successful."));
}

TEST_F(ImChannelTest, UnknownClientIsNeitherScannedNorAnswered) {
  EXPECT_EQ(Send("qq", u"the secret plan"), 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][im] unkown channel name:qq"));
  EXPECT_FALSE(Logged("scan was"));
  // A request that cannot be parsed has no client either.
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t length = 2;
  ctrl_.HandleCommand(6, reinterpret_cast<const uint8_t*>("{"), 1, nullptr, 0, reply, &length);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][im] failed to get the map."));
}

TEST_F(ImChannelTest, ShortReplyIsNeverWrittenAndNoPolicyLeavesItAlone) {
  EXPECT_EQ(Send("WEIXIN", u"the secret plan", 1), 0xA5);
  EXPECT_TRUE(Logged("scan end:content hit,block."));
  PolicyStore empty;
  CIMControl bare(&empty);
  std::string req = Request({{"CHANNEL_NAME", "QQ"}});
  uint8_t reply[2] = {0xA5, 0xA5};
  uint32_t length = 2;
  bare.HandleCommand(6, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()), nullptr,
                     0, reply, &length);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_TRUE(Logged("[dlp][channelguard][im] failed to get the policy engine."));
}

TEST_F(ImChannelTest, WithDebugOutputLongMessagesAreCutInTheLogButScannedWhole) {
  SetLogProtectedTextsInFull(true);
  // The setting is global and outlasts the test. The destructor turns it off however the body
  // ends, so that later tests do not find message texts in the log.
  struct Reset {
    ~Reset() { SetLogProtectedTextsInFull(false); }
  } reset;
  EXPECT_EQ(Send("QQ", u"the secret plan"), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][im] receive message content: the secret plan"));
  // The keyword starts after 301 characters, behind the 256 that the log keeps. A block therefore
  // proves that the scan received the whole text and not the shortened one.
  const std::u16string message = std::u16string(300, u'x') + u" secret";
  EXPECT_EQ(Send("FEIQ", message), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][im] receive message content: " + std::string(256, 'x') +
                     " [cut]"));
  // This looks for the joint between filler and keyword, because the word alone is already in the
  // log from the first message.
  EXPECT_FALSE(Logged("x secret"));
}

}  // namespace
}  // namespace cg

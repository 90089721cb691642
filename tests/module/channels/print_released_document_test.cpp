// The print channel and the send-count ledger: a released document passes unscanned while it has
// uses left, each pass taking one.
#include <gtest/gtest.h>

#include "channels/PrintContrl.h"
#include "tests/module/channels/LedgerChannelFixture.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::kReleasedPassLine;
using cg::testing::Request;

const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["secret"]}],
  "targets": [{"name": "t_secret", "severity": 3, "channels": ["PRINT"], "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
// The only action is a block, so a reply of 0 for a document with the keyword means that it was
// not scanned.
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no"}]}])";

class PrintReleasedDocumentTest : public cg::testing::LedgerChannelFixture {
 protected:
  void SetUp() override {
    LedgerChannelFixture::SetUp();
    ASSERT_TRUE(LoadPolicy(Envelope(kPolicy, kNames, kActions)));
  }
  uint8_t Print(const std::string& path) {
    std::string req = Request({{"source_file", path}, {"dest_file", "doc"}});
    // Starts at 0xA5 so that a pass is a 0 really written by the controller, not a leftover.
    uint8_t reply[2] = {0xA5, 0xA5};
    uint32_t replyLength = 2;
    ctrl_.HandleCommand(1, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                        nullptr, 0, reply, &replyLength);
    return reply[0];
  }
  CPrintContrl ctrl_{&store_};
};

// The first print takes the single use, bringing the count from 1 to 0, and skips the scan. The
// second finds no use left, is scanned and is blocked for its keyword.
TEST_F(PrintReleasedDocumentTest, ReleasedOncePassesOnceThenIsScanned) {
  const std::string path = WriteFile("doc.txt", "a secret memo");
  Release(path, 1);
  const sendtally::SendKeys keys = Keys(path);
  EXPECT_EQ(Print(path), 0);
  EXPECT_TRUE(Logged(kReleasedPassLine + keys.key1k + ",63kmd5=" + keys.key63k +
                     ",remainmd5=" + keys.keyRemain));
  EXPECT_FALSE(Logged("scan was successful."));
  EXPECT_EQ(UsesLeft(path), 0);
  // The released-pass line of the first print must go, or the check that the second print did not
  // log it would fail.
  ClearLines();
  EXPECT_EQ(Print(path), 1);
  EXPECT_TRUE(Logged("[dlp][channelguard][print] scan was successful."));
  EXPECT_FALSE(Logged(kReleasedPassLine));
}

// Tries two near misses at once: a grant for another document, and one with this document's keys
// but another staff id. Both the document and the user have to match.
TEST_F(PrintReleasedDocumentTest, GrantOfAnotherUserOrDocumentDoesNotRelease) {
  const std::string path = WriteFile("doc.txt", "a secret memo");
  const std::string other = WriteFile("other.txt", "another secret memo");
  Release(other, 3);
  // Filled in by hand because Release takes no staff id.
  sendtally::Grant g;
  g.staffId = 2002;
  g.remaining = 3;
  g.keys = Keys(path);
  ASSERT_TRUE(grants_->Put(g).ok());
  EXPECT_EQ(Print(path), 1);
  // A grant that does not match must not lose a use either, so the count stays at 3.
  EXPECT_EQ(UsesLeft(other), 3);
}

}  // namespace
}  // namespace cg

// An Outlook controller test's world: the channel fixture, the Outlook switches, and mails whose
// body and attachment files lie in the hook's OutlookDebug folder, described by the same mail
// layout cgctl sends.
#ifndef CG_TESTS_CHANNELS_OUTLOOKFIXTURE_H_
#define CG_TESTS_CHANNELS_OUTLOOKFIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "channels/OutlookExchange.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "platform/SharedMemory.h"
#include "tests/module/channels/ChannelFixture.h"
#include "tools/cgctl/MailRequest.h"

namespace cg::testing {

struct TestMail {
  std::string from = "alice@corp.example";
  std::string to = "bob@partner.example";
  std::string cc, bcc;
  std::string subject = "minutes";
  std::string body;                                              // empty: no body file
  std::vector<std::pair<std::string, std::string>> attachments;  // display name, content
};

class OutlookFixture : public ChannelFixture {
 protected:
  void TearDown() override {
    platform::RemoveSharedMemory(SwitchBlock::kSectionName);
    platform::RemoveSharedMemory(SwitchBlock::kServerSectionName);
    ChannelFixture::TearDown();
  }

  void SetSwitch(uint8_t value) {
    const Status published = PublishChannelSwitch(SwitchBlock::kOutlookChannel, value, {});
    ASSERT_TRUE(published.ok()) << published.message();
  }
  std::string TempFolder() const { return root_.Sub("var/appdata/common/dlptemp"); }
  std::string DebugFolder() const { return TempFolder() + "/OutlookDebug"; }

  // Writes the mail's files below OutlookDebug (one sub-folder per mail, as the hook does) and
  // answers its MailRequest buffer.
  std::string WriteMail(const TestMail& mail) {
    static int serial = 0;
    const std::string folder = "OutlookDebug/mail" + std::to_string(serial++) + "/";
    cgctl::MailFields fields;
    fields.from = mail.from;
    fields.to = mail.to;
    fields.cc = mail.cc;
    fields.bcc = mail.bcc;
    fields.subject = mail.subject;
    const std::string base = "var/appdata/common/dlptemp/" + folder;
    if (!mail.body.empty()) fields.bodyPath = root_.Write(base + "body.txt", mail.body);
    for (size_t i = 0; i < mail.attachments.size(); ++i) {
      const std::string path =
          root_.Write(base + "att" + std::to_string(i), mail.attachments[i].second);
      fields.attachments.push_back({mail.attachments[i].first, path});
    }
    Result<std::string> built = cgctl::BuildMailRequest(fields);
    EXPECT_TRUE(built.ok()) << built.status().ToString();
    return built.ok() ? *built : std::string();
  }

  // Sends command 8 with `buffer`; answers the reply byte (0xA5 when it was left alone).
  uint8_t SendBuffer(COutlookExchange& ctrl, const std::string& buffer, uint32_t replyLength = 2) {
    const std::string req = "{\"channelitem_id\":23,\"process_name\":\"outlook.exe\"}";
    uint8_t reply[2] = {0xA5, 0xA5};
    const uint32_t given = replyLength;
    ctrl.HandleCommand(8, reinterpret_cast<const uint8_t*>(req.data()), uint32_t(req.size()),
                       reinterpret_cast<const uint8_t*>(buffer.data()), uint32_t(buffer.size()),
                       reply, &replyLength);
    EXPECT_EQ(replyLength, given);  // the length is never changed
    return reply[0];
  }
  uint8_t Send(COutlookExchange& ctrl, const TestMail& mail, uint32_t replyLength = 2) {
    return SendBuffer(ctrl, WriteMail(mail), replyLength);
  }

  // The per-file folders TempFileWriter left below dlptemp (OutlookDebug aside).
  std::vector<std::string> LeftTempFolders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TempFolder(), ec)) {
      if (e.path().filename() != "OutlookDebug") out.push_back(e.path().string());
    }
    return out;
  }
  size_t CountLogged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.second.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace cg::testing

#endif  // CG_TESTS_CHANNELS_OUTLOOKFIXTURE_H_

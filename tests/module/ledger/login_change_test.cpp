// The login observer through the real framework: a change of DIR/conf/agent.conf reaches the
// ledger on the framework's notification thread.
#include <gtest/gtest.h>

#include "ledger/LoginChange.h"
#include "ledger/SendCountLedger.h"
#include "support/Framework.h"
#include "tests/module/ledger/LedgerTestTree.h"

namespace cg {
namespace {

using cg::testing::Eventually;
using cg::testing::WriteAgentConf;

class LoginChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kortest::Tree();
    WriteAgentConf("user_infos_staff_id = 1001");
  }
};

TEST_F(LoginChangeTest, StaffIdFollowsTheConfigurationFile) {
  SendCountLedger ledger("");
  ASSERT_TRUE(ledger.ObservesLogins());
  EXPECT_EQ(ledger.CurrentStaffId(), 1001);

  WriteAgentConf("user_infos_staff_id = 2002");
  EXPECT_TRUE(Eventually([&] { return ledger.CurrentStaffId() == 2002; }))
      << ledger.CurrentStaffId();

  // The key goes: the id becomes unknown, and the next query reads the configuration again.
  WriteAgentConf("popup_enabled = 1");
  EXPECT_TRUE(Eventually([&] { return ledger.CurrentStaffId() == -1; }));
  WriteAgentConf("user_infos_staff_id = 3003");
  EXPECT_TRUE(Eventually([&] { return ledger.CurrentStaffId() == 3003; }));
}

TEST_F(LoginChangeTest, OnlyTheStaffIdKeyReloadsTheId) {
  SendCountLedger ledger("");
  auto config = GetModuleInterface<NsCommonConfig::ICommonConfig>(
      kModuleCommonConfig, NsCommonConfig::IID_ICommonConfig);
  ASSERT_TRUE(config);
  Base::SmartPtr<NsCommonConfig::IConfigSection> section;
  ASSERT_EQ(config->GetSection(
                u"base", reinterpret_cast<NsCommonConfig::IConfigSection**>(section.Receive())),
            Base::KOR_OK);
  Base::SmartPtr<CLoginChange> observer(CLoginChange::CreateObject(section, &ledger));

  struct Case {
    const char* name;
    const char16_t* key;
  } others[] = {{"other key", u"popup_enabled"},
                {"other case", u"USER_INFOS_STAFF_ID"},
                {"longer key", u"user_infos_staff_id2"},
                {"no key", nullptr}};
  for (const auto& c : others) {
    ledger.SetStaffId(555);
    EXPECT_EQ(observer->OnChange(c.key, 7), 0) << c.name;
    EXPECT_EQ(ledger.CurrentStaffId(), 555) << c.name;
  }
  EXPECT_EQ(observer->OnChange(u"user_infos_staff_id", 7), 0);
  EXPECT_EQ(ledger.CurrentStaffId(), 1001);

  // A detached observer leaves the ledger alone.
  observer->Detach();
  ledger.SetStaffId(555);
  observer->OnChange(u"user_infos_staff_id", 0);
  EXPECT_EQ(ledger.CurrentStaffId(), 555);
}

TEST_F(LoginChangeTest, LedgerThatGoesIsNoLongerNotified) {
  SendCountLedger witness("");
  EXPECT_EQ(witness.CurrentStaffId(), 1001);
  auto ledger = std::make_unique<SendCountLedger>("");
  ASSERT_TRUE(ledger->ObservesLogins());
  EXPECT_EQ(ledger->CurrentStaffId(), 1001);
  ledger.reset();
  // The change reaches the witness; the ledger that went must not be touched by it (the
  // sanitizer build would see a use after free).
  WriteAgentConf("user_infos_staff_id = 4004");
  EXPECT_TRUE(Eventually([&] { return witness.CurrentStaffId() == 4004; }));
}

}  // namespace
}  // namespace cg

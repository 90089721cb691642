/*
 * Checks what the host works out at startup: the debug output switch, the object UUID of a session
 * and the host's own session id. Each test runs against a private agent root, which the fixture
 * selects through an environment variable and a config reload. The tests then change the registry
 * store, the environment or the config file and call the host's functions directly. Debug messages
 * go to a file under the same root, so a test can also tell whether a read was silent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/StartupFacts.h"
#include "platform/Config.h"
#include "platform/Registry.h"
#include "platform/Uuid.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg::host {
namespace {

class StartupFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable and the config file have to be in place before the reload, or the platform code
    // would go on with the settings it had.
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    root_.Write("conf/platform.conf", "debug_output_file = var/debug.txt\n");
    platform::ReloadConfigForTesting();
  }
  // Environment and config belong to the whole process, so both variables are removed and the
  // config is read again; otherwise the next test could inherit a session id or a deleted root.
  void TearDown() override {
    unsetenv("CG_AGENT_ROOT");
    unsetenv("CG_SESSION_ID");
    platform::ReloadConfigForTesting();
  }
  std::string DebugText() { return cg::testing::ReadFile(root_.Sub("var/debug.txt")); }

  cg::testing::TempDir root_;
};

// Only bit 0 counts: 2 is binary 10 and reads as 0, 3 is binary 11 and reads as 1. A string value
// "1" reads as 0 because its type is wrong.
TEST_F(StartupFactsTest, DebugSwitchIsTheLowestBitOfADword) {
  struct Case {
    const char* name;
    bool asDword;
    uint32_t dword;
    uint32_t expected;
  } cases[] = {{"2: lowest bit clear", true, 2, 0},
               {"3: lowest bit set", true, 3, 1},
               {"1", true, 1, 1},
               {"REG_SZ \"1\"", false, 0, 0}};
  // Creates var/ so that the check for an empty debug text at the end can't pass merely because
  // the folder is missing.
  root_.Write("var/.keep", "");
  for (const auto& c : cases) {
    platform::RegistryStore store;
    // Clears what the previous case stored, so each case starts without the value. The result is
    // not checked, as the first round has nothing to delete.
    store.DeleteValue(kDebugSwitchKey, kDebugSwitchValue);
    if (c.asDword) {
      ASSERT_EQ(store.SetDword(kDebugSwitchKey, kDebugSwitchValue, c.dword),
                platform::RegStatus::kOk);
    } else {
      ASSERT_EQ(store.SetString(kDebugSwitchKey, kDebugSwitchValue, "1"), platform::RegStatus::kOk);
    }
    EXPECT_EQ(ReadDebugOutputSwitch(), c.expected) << c.name;
  }
  EXPECT_EQ(DebugText(), "");  // the key opened every time: no message
}

TEST_F(StartupFactsTest, MissingValueIsSilentMissingKeyIsReported) {
  platform::RegistryStore store;
  // Storing a different value makes the key exist while the switch itself is still missing, which
  // is the silent case.
  ASSERT_EQ(store.SetDword(kDebugSwitchKey, "Other", 1), platform::RegStatus::kOk);
  EXPECT_EQ(ReadDebugOutputSwitch(), 0u);
  EXPECT_EQ(DebugText(), "");
  ASSERT_EQ(store.DeleteKey(kDebugSwitchKey), platform::RegStatus::kOk);
  EXPECT_EQ(ReadDebugOutputSwitch(), 0u);
  // Compares the whole file, so the message must have been written exactly once, by the read after
  // the key was deleted.
  EXPECT_EQ(DebugText(), "vn=open read reg error\n");
}

TEST_F(StartupFactsTest, ObjectUuidCarriesTheSessionInItsLastByte) {
  struct Case {
    uint32_t session;
    const char16_t* text;
  } cases[] = {{0, u"FDA451D0-093F-4E55-A25A-50C81DFB0700"},
               {5, u"FDA451D0-093F-4E55-A25A-50C81DFB0705"},
               {26, u"FDA451D0-093F-4E55-A25A-50C81DFB071A"},
               {255, u"FDA451D0-093F-4E55-A25A-50C81DFB07FF"}};
  // The session becomes two upper-case hex digits: 26 is 0x1A and ends the text in 1A, and 255
  // gives FF, the highest value that fits.
  for (const auto& c : cases) {
    std::u16string text = FormatObjectUuid(c.session);
    EXPECT_EQ(text, c.text) << c.session;
    platform::Uuid u;
    EXPECT_TRUE(platform::ParseUuid(Utf16ToUtf8(text), &u));
  }
  // Above 255 the text is no UUID; the server skips it when it registers the list.
  platform::Uuid u;
  // 256 is 0x100 and needs a third hex digit, so the result no longer parses.
  EXPECT_FALSE(platform::ParseUuid(Utf16ToUtf8(FormatObjectUuid(256)), &u));
}

TEST_F(StartupFactsTest, HostSessionFallsBackToTheConsoleThenZero) {
  setenv("CG_SESSION_ID", "5", 1);
  EXPECT_EQ(HostSessionId(), 5u);
  setenv("CG_SESSION_ID", "not-a-number", 1);
  // Our own session is what /proc says; if the kernel has none, the console's (none set): 0.
  uint32_t fromProc = HostSessionId();
  root_.Write("conf/platform.conf", "console_session = 7\n");
  platform::ReloadConfigForTesting();
  uint32_t withConsole = HostSessionId();
  // The outcome depends on the machine. Where the kernel reports a session, both reads give that
  // same number and the console setting is ignored; where it reports none, the first read is 0 and
  // the second is the configured 7.
  EXPECT_TRUE(withConsole == fromProc || (fromProc == 0 && withConsole == 7));
}

}  // namespace
}  // namespace cg::host

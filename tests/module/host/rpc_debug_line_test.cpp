// The debug lines of the server routines under the debug-output switch, written to the debugger
// output (here a file named in the platform configuration).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/rpc/DebugSwitch.h"
#include "host/rpc/RpcDebugLine.h"
#include "platform/Config.h"
#include "tests/module/host/rpc_test_support.h"

namespace cg::testing {
namespace {

// Points the debug output at a file in a temporary folder and compares what the server routines
// put there. SetUp writes the configuration before it reloads it, so the path is in force when a
// test starts. CallEachProcedure then drives the three procedures through a server and client of
// its own, and Output reads the file back. The switch and the allocator are set through free
// functions and would outlive a test, so TearDown resets both.
class RpcDebugLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_output = m_tree.Sub("debug.txt");
    m_tree.Write("conf/platform.conf", "debug_output_file = " + m_output + "\n");
    ::setenv("CG_AGENT_ROOT", m_tree.path().c_str(), 1);
    platform::ReloadConfigForTesting();
  }
  void TearDown() override {
    host::SetDebugOutputSwitch(0);
    host::SetRpcDebugLineAllocatorForTesting(nullptr);
    ::unsetenv("CG_AGENT_ROOT");
    // Reloaded after the variable is gone, or the next test would start with a configuration that
    // names this test's file.
    platform::ReloadConfigForTesting();
  }
  // One call of each procedure through a real socket.
  void CallEachProcedure(const std::u16string& searchText) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    auto client = fixture.Client();
    uint8_t reply[2] = {0, 0};
    uint32_t length = 2;
    ASSERT_EQ(cg_rpc_command1(client.get(), 10001, "{}", 2, nullptr, 0, reply, &length), CG_RPC_OK);
    ASSERT_EQ(cg_rpc_command2(client.get(), -5, nullptr, 0, nullptr, 0), CG_RPC_OK);
    ASSERT_EQ(
        cg_rpc_search_mtp_stream(client.get(), reinterpret_cast<const uint16_t*>(searchText.data()),
                                 uint32_t(searchText.size()), 1, 77, 3, nullptr, 0, reply, &length),
        CG_RPC_OK);
  }
  std::string Output() const { return ReadFile(m_output); }

  TempDir m_tree;
  std::string m_output;
};

TEST_F(RpcDebugLineTest, SwitchOffWritesNothing) {
  host::SetDebugOutputSwitch(0);
  CallEachProcedure(u"abc");
  EXPECT_EQ(Output(), "");
}

TEST_F(RpcDebugLineTest, SwitchOnWritesOneLinePerCall) {
  host::SetDebugOutputSwitch(1);
  CallEachProcedure(u"abc");
  // The comparison covers the whole file, so an extra line fails too. 77 is the fifth argument of
  // the search call, after the client, the text, its length and 1.
  EXPECT_EQ(Output(),
            "==VN==Command1:10001\n"
            "==VN==Command2:-5\n"
            "SearchMtpStream(handle_t Binding,unsigned long maxcount, abc 77\n");
}

TEST_F(RpcDebugLineTest, LineLongerThanTheInlineBufferIsWrittenWhole) {
  host::SetDebugOutputSwitch(1);
  const std::u16string text(300, u'x');
  CallEachProcedure(text);
  // The " 77" right behind the last of the 300 characters shows that nothing was cut off.
  EXPECT_NE(Output().find("maxcount, " + std::string(300, 'x') + " 77\n"), std::string::npos);
}

TEST_F(RpcDebugLineTest, OutOfMemoryWritesTheFormatWhateverTheSwitch) {
  host::SetDebugOutputSwitch(0);
  // With no heap memory the 400 characters cannot be formatted, so the format goes out with %s and
  // %d unfilled, followed by a line that names the reason.
  host::SetRpcDebugLineAllocatorForTesting([](size_t) -> void* { return nullptr; });
  const std::string longText(400, 'y');
  host::RpcDebugLine("SearchMtpStream(handle_t Binding,unsigned long maxcount, %s %d\n",
                     longText.c_str(), 1);
  host::RpcDebugLine("==VN==Command1:%d\n", 1);  // short: no heap needed, switch off: nothing
  EXPECT_EQ(Output(),
            "SearchMtpStream(handle_t Binding,unsigned long maxcount, %s %d\n"
            "out of memory.\n");
}

}  // namespace
}  // namespace cg::testing

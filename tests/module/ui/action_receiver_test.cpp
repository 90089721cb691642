// CActionReciver: what it writes for each action the popup manager reports, its interface ids,
// and its registration with the framework's popup manager through the controller's popup state.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/Framework.h"
#include "tests/module/ui/UiWorld.h"
#include "ui/ActionReciver.h"
#include "ui/PopupState.h"

namespace cg::testing {
namespace {

// Registered during static initialisation, before the tests start. GoogleTest takes ownership of
// the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

const std::string kComma = "\xA3\xAC";  // the full-width comma in code page 936

TEST(ActionReceiver, EachActionTypeHasItsLine) {
  struct Case {
    uint32_t number, type, window;
    const char* key;
    std::string second;
  };
  // Types 0 to 4 have wording of their own; the others shown fall back to a line with the bare
  // numbers. There the type is printed as signed, so 0xFFFFFFFF appears as -1.
  const std::vector<Case> cases = {
      {7, 0, 1, "k", "Result:PopWin error,error code7"},
      {2, 1, 1, "k", "Result:PopWin Close num=2"},
      {1, 2, 1, "k", "Result:PopWin click button 1"},
      {4, 3, 1, "k", "Result:PopWin click text button4"},
      {0, 4, 1, "k", "Result:PopWin Check checkbox0"},
      {3, 9, 1, "k", "Result:PopWin Action Type=9 Num=3"},
      {3, 0xFFFFFFFFu, 1, "k", "Result:PopWin Action Type=-1 Num=3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CActionReciver::FormatAction(c.number, c.type, c.window, c.key),
              "Result:windowId=1" + kComma + "key=k\n" + c.second + "\n")
        << c.second;
  }
  // The window id, unlike the type, is printed unsigned, and a null key is written as empty text.
  EXPECT_EQ(CActionReciver::FormatAction(1, 2, 4294967295u, nullptr),
            "Result:windowId=4294967295" + kComma + "key=\nResult:PopWin click button 1\n");
}

TEST(ActionReceiver, ItAnswersItsTwoInterfaceIdsOnly) {
  // The new object starts with one reference. A successful QueryInterface adds another, which is
  // why a Release follows each one.
  PopUpWindow::IActionReciver* receiver = CActionReciver::CreateObject();
  void* out = nullptr;
  EXPECT_EQ(receiver->QueryInterface(PopUpWindow::IID_IActionReciver, &out), 0);
  EXPECT_EQ(out, receiver);
  receiver->Release();
  out = nullptr;
  EXPECT_EQ(receiver->QueryInterface(Base::IID_ISmartUnknown, &out), 0);
  EXPECT_NE(out, nullptr);
  receiver->Release();
  // A refused query must leave the caller's pointer alone, which this marker value shows, and must
  // take no reference: the AddRef after it still gives 2. The result 0x80004002 is COM's
  // E_NOINTERFACE.
  void* untouched = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(receiver->QueryInterface(PopUpWindow::IID_IPopWinManager, &untouched),
            int32_t(0x80004002u));
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(receiver->AddRef(), 2u);
  EXPECT_EQ(receiver->Release(), 1u);
  EXPECT_EQ(receiver->Release(), 0u);
}

// Standard output of the process while `run` runs.
template <class Run>
std::string CaptureStdout(Run run) {
  // Sends text already buffered to the real output, or it would end up in the captured text.
  std::fflush(stdout);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(1);
  dup2(fds[1], 1);
  // Descriptor 1 is now the pipe's only write end in this process. Restoring it below closes that
  // end, which lets the read loop see end of file.
  close(fds[1]);
  // Nothing reads the pipe until `run` has returned, so its output has to fit into the pipe's
  // buffer or the write would block.
  run();
  // Text still in the stdio buffer must go out while descriptor 1 is the pipe.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  close(fds[0]);
  return out;
}

TEST(ActionReceiver, ThePopupStateRegistersAReceiverThatWritesWhatTheManagerReports) {
  CPopupState state;
  ASSERT_TRUE(state.Init());
  // The manager comes from the framework and not from `state`, so text can appear below only if
  // Init registered a receiver with it.
  auto manager = GetModuleInterface<PopUpWindow::IPopWinManager>(kModulePopWinMgr,
                                                                 PopUpWindow::IID_IPopWinManager);
  ASSERT_TRUE(manager);
  // Number 1 with type 2 gives the button line; 5 is the window id.
  std::string out = CaptureStdout([&] { manager->NotifyAction(1, 2, 5, "notice-7"); });
  EXPECT_EQ(out, "Result:windowId=5" + kComma + "key=notice-7\nResult:PopWin click button 1\n");
}

}  // namespace
}  // namespace cg::testing

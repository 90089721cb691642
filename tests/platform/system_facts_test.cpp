#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/Compat.h"
#include "platform/Locale.h"
#include "platform/Session.h"
#include "platform/Tick.h"
#include "platform/Uuid.h"

namespace cg::platform {
namespace {

TEST(Locale, LanguageIdsOfLocaleNames) {
  struct Case {
    const char* locale;
    uint16_t id;
  } cases[] = {{"en_US.UTF-8", 1033}, {"zh_CN.UTF-8", 2052}, {"zh_CN.GBK", 2052},
               {"zh_TW", 1028},       {"de_DE@euro", 1031},  {"C", 1033},
               {"POSIX", 1033},       {"ja", 1041},          {"xx_YY", 1033}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIdFromLocaleName(c.locale), c.id) << c.locale;
}

TEST(Session, OverrideAndProcSessionId) {
  setenv("CG_SESSION_ID", "26", 1);
  uint32_t s = 0;
  ASSERT_TRUE(ProcessIdToSessionId(getpid(), &s));
  EXPECT_EQ(s, 26u);
  // Removed before the next check, so that the answer comes from looking up the process and not
  // from the override.
  unsetenv("CG_SESSION_ID");
  EXPECT_FALSE(ProcessIdToSessionId(999999999, &s));  // no such process
}

TEST(Uuid, ParsesOnlyExactTexts) {
  Uuid u;
  ASSERT_TRUE(ParseUuid("FDA451D0-093F-4E55-A25A-50C81DFB071A", &u));
  // Bytes keep the order of the text: the first pair, FD, is byte 0 and the last, 1A, is byte 15.
  EXPECT_EQ(u[0], 0xFD);
  EXPECT_EQ(u[15], 0x1A);
  EXPECT_EQ(UuidToString(u, true), "FDA451D0-093F-4E55-A25A-50C81DFB071A");
  // In turn: one digit too many in the last group, braces, a G that is not hexadecimal, an x in
  // place of the first hyphen, and no text.
  for (const char* bad :
       {"FDA451D0-093F-4E55-A25A-50C81DFB07100", "{FDA451D0-093F-4E55-A25A-50C81DFB0710}",
        "FDA451D0-093F-4E55-A25A-50C81DFB07G0", "FDA451D0x093F-4E55-A25A-50C81DFB0710", ""}) {
    EXPECT_FALSE(ParseUuid(bad, &u)) << bad;
  }
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) made.insert(UuidToString(CreateUuid()));
  EXPECT_EQ(made.size(), 100u);
}

TEST(Compat, ResolverAnswersTheForwardedFunctions) {
  auto tick = reinterpret_cast<PFuncGetTickCount64>(
      ResolveSystemFunction("kernel32.DLL", "GetTickCount64"));
  ASSERT_NE(tick, nullptr);
  uint64_t a = tick();
  usleep(20000);
  // The sleep lasts at least 20 ms; the lower bound of 15 leaves room for a coarse tick.
  EXPECT_GE(tick() - a, 15u);
  EXPECT_EQ(uint32_t(GetTickCount64()), GetTickCount());
  EXPECT_NE(ResolveSystemFunction("Advapi32.dll", "RegDeleteKeyValueW"), nullptr);
  EXPECT_EQ(ResolveSystemFunction("Kernel32.dll", "NoSuchFunction"), nullptr);
  // The function is known, but not under this library, so both names have to match.
  EXPECT_EQ(ResolveSystemFunction("Other.dll", "GetTickCount64"), nullptr);

  // Both ends of the pair belong to this process, so the peer's process id must be its own.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  uint32_t pid = 0;
  EXPECT_EQ(GetNamedPipeClientProcessId(fds[0], &pid), 1);
  EXPECT_EQ(pid, uint32_t(getpid()));
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(GetNamedPipeClientProcessId(-1, &pid), 0);

  CRITICAL_SECTION cs;
  ASSERT_EQ(InitializeCriticalSectionAndSpinCount(&cs, 4000), 1);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // re-entered by its owner, as on Windows
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

}  // namespace
}  // namespace cg::platform

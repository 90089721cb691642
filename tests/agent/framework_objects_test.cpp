// The roots of KORBase.so, its module manager and module factories, the path service, the
// numbered settings and the function resolver.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KorBaseTestTree.h"
#include "platform/Compat.h"

namespace kortest {
namespace {

using Base::KORGUID;
using Base::SmartPtr;

// An id that no root or module answers to, used wherever a refusal is expected.
constexpr KORGUID kUnknownId =
    Base::MakeKORGUID(0x01234567, 0x89AB, 0xCDEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF);

// A failed creation is reported here but does not end the test, so callers check the pointer
// before using it.
SmartPtr<Base::IKORModuleManager> Manager() {
  SmartPtr<Base::IKORModuleManager> manager;
  EXPECT_EQ(Tree().create(&Base::CLSID_KORModuleManager, manager.Receive()), Base::KOR_OK);
  return manager;
}

TEST(KorBaseRoots, AnswersItsRootsAndRefusesTheRest) {
  // Starts as a non-null value so that the null seen after the refused creation shows the function
  // cleared it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(Tree().create(&Base::CLSID_KORModuleManager, nullptr), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(Tree().create(nullptr, &out), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(Tree().create(&kUnknownId, &out), Base::KOR_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  for (const KORGUID* id :
       {&Base::CLSID_KORModuleManager, &Base::CLSID_KORWin32Root, &Base::CLSID_GuardBaseRoot}) {
    SmartPtr<Base::ISmartUnknown> root;
    ASSERT_EQ(Tree().create(id, root.Receive()), Base::KOR_OK);
    ASSERT_TRUE(root);
    SmartPtr<Base::ISmartUnknown> again;
    // Asking an object for ISmartUnknown must give back the same pointer, so that two references
    // can be compared to tell whether they mean one object.
    EXPECT_EQ(root->QueryInterface(Base::IID_ISmartUnknown, again.Receive()), Base::KOR_OK);
    EXPECT_EQ(again.get(), root.get());
  }
}

TEST(KorBaseRoots, QueryInterfaceForAnotherIdLeavesTheOutPointerAlone) {
  SmartPtr<Base::ISmartUnknown> root;
  ASSERT_EQ(Tree().create(&Base::CLSID_GuardBaseRoot, root.Receive()), Base::KOR_OK);
  // A recognisable value that is never dereferenced. QueryInterface must leave it as it is on
  // refusal, unlike the create function, which sets the pointer to null.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(root->QueryInterface(kUnknownId, &out), Base::KOR_E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(root->QueryInterface(Base::IID_ISmartUnknown, nullptr), Base::KOR_E_INVALIDARG);
}

TEST(KorBaseModules, EachModuleAnswersItsInterfacesOnly) {
  struct Case {
    const char16_t* module;
    const KORGUID* iid;
  };
  // Pairs of a module and an interface it must hand out. module.base and module.commonconfig
  // appear more than once because one factory serves several interfaces.
  const Case kAccepted[] = {
      {u"module.base", &Base::IID_ILogger},
      {u"module.base", &Base::IID_IPathService},
      {u"module.base", &Base::IID_ISettingQuery},
      {u"module.commonconfig", &NsCommonConfig::IID_ICommonConfig},
      {u"module.commonconfig", &NsCommonConfig::IID_IConfigEventSource},
      {u"module.framework.external", &NSFRAMEWORK::IID_IFrameworkExternal},
      {u"module.popwinmgr", &PopUpWindow::IID_IPopWinManager},
  };
  SmartPtr<Base::IKORModuleManager> manager = Manager();
  ASSERT_TRUE(manager);
  for (const Case& c : kAccepted) {
    // Copies the UTF-16 name unit by unit into a narrow string, which works because the module
    // names are plain ASCII.
    SCOPED_TRACE(std::string(c.module, c.module + std::char_traits<char16_t>::length(c.module)));
    Base::PFuncCreateKORObject factory = manager->GetModule(c.module);
    ASSERT_NE(factory, nullptr);
    SmartPtr<Base::ISmartUnknown> object;
    EXPECT_EQ(factory(c.iid, object.Receive()), Base::KOR_OK);
    EXPECT_TRUE(object);
    EXPECT_EQ(factory(c.iid, nullptr), Base::KOR_E_INVALIDARG);
    // Set to a non-null value again for each module, so the null check below tests this factory's
    // refusal and not an earlier one.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory(&kUnknownId, &out), Base::KOR_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // An interface of another module is not this module's.
    EXPECT_EQ(factory(&PopUpWindow::IID_IActionReciver, &out), Base::KOR_E_NOINTERFACE);
  }
  EXPECT_EQ(manager->GetModule(u"module.nothing"), nullptr);
  // Module names are matched with regard to case: module.base exists, Module.Base does not.
  EXPECT_EQ(manager->GetModule(u"Module.Base"), nullptr);
  EXPECT_EQ(manager->GetModule(nullptr), nullptr);
}

TEST(KorBaseModules, SharedObjectsAreOnePerProcessAndLoggersAreNot) {
  auto a = Module<NsCommonConfig::ICommonConfig>(u"module.commonconfig",
                                                 NsCommonConfig::IID_ICommonConfig);
  auto b = Module<NsCommonConfig::ICommonConfig>(u"module.commonconfig",
                                                 NsCommonConfig::IID_ICommonConfig);
  EXPECT_EQ(a.get(), b.get());
  auto m1 =
      Module<PopUpWindow::IPopWinManager>(u"module.popwinmgr", PopUpWindow::IID_IPopWinManager);
  auto m2 =
      Module<PopUpWindow::IPopWinManager>(u"module.popwinmgr", PopUpWindow::IID_IPopWinManager);
  EXPECT_EQ(m1.get(), m2.get());
  // Both loggers are held at the same time. Had the first been released before the second was
  // made, the same address could have been used again and the comparison would say nothing.
  auto l1 = Module<Base::ILogger>(u"module.base", Base::IID_ILogger);
  auto l2 = Module<Base::ILogger>(u"module.base", Base::IID_ILogger);
  EXPECT_NE(l1.get(), l2.get());
}

// Widens byte by byte, which is right for ASCII alone; the folder of the test tree must therefore
// have an ASCII path.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(KorBasePaths, FoldersEndWithASeparator) {
  auto paths = Module<Base::IPathService>(u"module.base", Base::IID_IPathService);
  ASSERT_TRUE(paths);
  struct Case {
    uint32_t id;
    std::string expected;
  };
  // The trailing slash is part of the answer, so a caller can append a file name directly.
  const Case kCases[] = {
      {Base::kPathAgentFolder, Tree().root + "/"},
      {Base::kPathConfigFolder, Tree().root + "/conf/"},
      {Base::kPathStateFolder, Tree().root + "/var/"},
  };
  for (const Case& c : kCases) {
    NSFRAMEWORK::SimpleString answer;
    EXPECT_EQ(paths->GetFolder(c.id, 0, &answer), Base::KOR_OK);
    EXPECT_EQ(answer.str(), U16(c.expected)) << c.expected;
  }
  NSFRAMEWORK::SimpleString answer;
  EXPECT_EQ(paths->GetFolder(0x200099, 0, &answer), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(paths->GetFolder(Base::kPathAgentFolder, 0, nullptr), Base::KOR_E_INVALIDARG);
}

TEST(KorBasePaths, RelativePathsStayInsideTheAgentFolder) {
  auto paths = Module<Base::IPathService>(u"module.base", Base::IID_IPathService);
  ASSERT_TRUE(paths);
  NSFRAMEWORK::SimpleString answer;
  // Backslashes are accepted as separators and come out as slashes.
  ASSERT_EQ(paths->ResolvePath(u"dlp\\x86\\SendTally.so", &answer), Base::KOR_OK);
  EXPECT_EQ(answer.str(), U16(Tree().root + "/dlp/x86/SendTally.so"));
  // Two dots inside a longer name are ordinary characters; ..x and a..b must pass. What is refused
  // is a path component that is exactly two dots.
  ASSERT_EQ(paths->ResolvePath(u"conf/..x/a..b", &answer), Base::KOR_OK);
  EXPECT_EQ(answer.str(), U16(Tree().root + "/conf/..x/a..b"));
  // Covers climbing out with either separator and an absolute path. The last one, a/.., would end
  // in the agent folder itself and is still refused, so the rule looks at the component and not at
  // where the path leads.
  for (const char16_t* bad : {u"../etc/passwd", u"dlp\\..\\..\\x", u"/etc/passwd", u"a/.."}) {
    EXPECT_EQ(paths->ResolvePath(bad, &answer), Base::KOR_E_INVALIDARG);
  }
  EXPECT_EQ(paths->ResolvePath(nullptr, &answer), Base::KOR_E_INVALIDARG);
}

TEST(KorBaseSettings, PopupSettingFollowsTheConfiguration) {
  auto settings = Module<Base::ISettingQuery>(u"module.base", Base::IID_ISettingQuery);
  ASSERT_TRUE(settings);
  struct Case {
    const char* name;
    const char* file;
    int32_t expected;
  };
  // The setting is 1 unless the [base] section says otherwise with a number. A missing key, a
  // value such as off and the same key in [dlp] all leave it at 1.
  const Case kCases[] = {
      {"absent key", "[base]\nother=5\n", 1},
      {"switched off", "[base]\npopup_enabled=0\n", 0},
      {"switched on", "[base]\npopup_enabled = 1\n", 1},
      {"not a number", "[base]\npopup_enabled=off\n", 1},
      {"other section", "[dlp]\npopup_enabled=0\n", 1},
  };
  for (const Case& c : kCases) {
    // The file is replaced while the same settings object stays in use, so the object has to
    // notice the change by itself.
    ReplaceFile(Tree().ConfigFile(), c.file);
    EXPECT_EQ(settings->QuerySetting(Base::kSettingPopupsWanted), c.expected) << c.name;
  }
  // An unknown setting number answers 0, not the 1 that popups fall back to.
  EXPECT_EQ(settings->QuerySetting(12345), 0);
}

TEST(KorBaseResolver, ResolvesThePlatformFunctions) {
  SmartPtr<Base::IKORWin32Root> root;
  ASSERT_EQ(Tree().create(&Base::CLSID_KORWin32Root, root.Receive()), Base::KOR_OK);
  EXPECT_NE(root->GetVersion(), 0u);

  // The resolver returns an untyped function pointer, so the cast must name the exact signature of
  // the function asked for. Here the library is Kernel32.dll and further down kernel32.DLL: its
  // name is matched without regard to case.
  auto tick = reinterpret_cast<cg::platform::PFuncGetTickCount64>(
      root->ResolveFunction("Kernel32.dll", "GetTickCount64"));
  ASSERT_NE(tick, nullptr);
  uint64_t first = tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Sleeps 30 ms but asks for 20, which leaves room for a clock that advances in coarse steps.
  EXPECT_GE(tick(), first + 20);

  auto pipePid = reinterpret_cast<cg::platform::PFuncGetNamedPipeClientProcessId>(
      root->ResolveFunction("kernel32.DLL", "GetNamedPipeClientProcessId"));
  ASSERT_NE(pipePid, nullptr);
  int fds[2];
  // A connected pair of Unix sockets stands in for a named pipe. This process made both ends, so
  // the peer's process id must be its own.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  uint32_t pid = 0;
  EXPECT_EQ(pipePid(fds[0], &pid), 1);
  EXPECT_EQ(pid, uint32_t(getpid()));
  close(fds[0]);
  close(fds[1]);

  auto deleteValue = reinterpret_cast<cg::platform::PFuncRegDeleteKeyValueW>(
      root->ResolveFunction("Advapi32.dll", "RegDeleteKeyValueW"));
  ASSERT_NE(deleteValue, nullptr);
  // Deleting a value under a key that does not exist must report "not found" and not success.
  EXPECT_EQ(deleteValue(cg::platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchKey", u"NoValue"),
            cg::platform::ERROR_FILE_NOT_FOUND);
  // These two are checked for presence and not called.
  EXPECT_NE(root->ResolveFunction("Advapi32.dll", "RegDeleteKeyExW"), nullptr);
  EXPECT_NE(root->ResolveFunction("Kernel32.dll", "InitializeCriticalSectionAndSpinCount"),
            nullptr);

  // A null answer is expected for a function the resolver does not offer, a known function asked
  // of the wrong library, an unknown library, and a null name in either place.
  EXPECT_EQ(root->ResolveFunction("Kernel32.dll", "CreateFileW"), nullptr);
  EXPECT_EQ(root->ResolveFunction("Advapi32.dll", "GetTickCount64"), nullptr);
  EXPECT_EQ(root->ResolveFunction("User32.dll", "GetTickCount64"), nullptr);
  EXPECT_EQ(root->ResolveFunction(nullptr, "GetTickCount64"), nullptr);
  EXPECT_EQ(root->ResolveFunction("Kernel32.dll", nullptr), nullptr);
}

}  // namespace
}  // namespace kortest

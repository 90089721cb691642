// Unloading KORBase.so while its notification thread runs: the thread is stopped and joined, the
// subscribed observers are released, and nothing of the library runs afterwards.
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kor/KORBase.h"
#include "kor/KORModules.h"
#include "platform/Config.h"

namespace {

using Base::SmartPtr;

// The kernel keeps one directory per thread in /proc/self/task, so the names there count the
// running threads; the leading dot rules out "." and "..". Answers -1 when the folder cannot be
// opened.
int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Polls every 10 ms for up to 500 rounds, about five seconds, then asks once more so that a
// condition met during the last sleep still counts. The condition is called again after it was
// true, so it must bear repeated calls.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Global because the results must outlive the observer, which is destroyed during the unload, and
// atomic because the notification thread writes while the test reads. Nothing resets them between
// tests.
std::atomic<int> g_changes{0};
std::atomic<bool> g_destroyed{false};

class CountingObserver : public NsCommonConfig::DefaultEventObserverImpl<CountingObserver> {
 public:
  ~CountingObserver() override { g_destroyed = true; }
  int32_t OnChange(const char16_t*, uint32_t) override {
    ++g_changes;
    return 0;
  }
};

// The temporary stream is closed at the end of its statement, so the text is complete before the
// rename puts it in place in one step. A reader sees the old file or the new one, never half of
// one.
void WriteConfig(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text;
  std::filesystem::rename(path + ".tmp", path);
}

// A temporary agent root with a configuration file, and the framework loaded for it.
struct LoadedFramework {
  std::string root;
  std::string config;
  std::string path;
  void* library = nullptr;
  Base::PFuncCreateKORObject create = nullptr;

  // The ASSERT macros only return from this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well. The configuration and CG_AGENT_ROOT are in place
  // before dlopen, whenever the library first looks at them.
  void Load() {
    const char* treeDir = std::getenv("CG_TREE");
    ASSERT_NE(treeDir, nullptr);
    root = std::filesystem::temp_directory_path().string() + "/korbase_unload.XXXXXX";
    // mkdtemp replaces the six X characters in the string's own buffer, so root holds the real
    // path from here on.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    std::filesystem::create_directories(root + "/conf");
    config = root + "/conf/agent.conf";
    WriteConfig(config, "[base]\nuser_infos_staff_id=1\n");
    setenv("CG_AGENT_ROOT", root.c_str(), 1);
    path = std::string(treeDir) + "/KORBase.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    create = reinterpret_cast<Base::PFuncCreateKORObject>(dlsym(library, "CreateKORObject"));
    ASSERT_NE(create, nullptr);
  }
  // A started event source.
  SmartPtr<NsCommonConfig::IConfigEventSource> StartedSource() {
    SmartPtr<Base::IKORModuleManager> manager;
    SmartPtr<NsCommonConfig::IConfigEventSource> source;
    EXPECT_EQ(create(&Base::CLSID_KORModuleManager, manager.Receive()), Base::KOR_OK);
    EXPECT_EQ(manager->GetModule(u"module.commonconfig")(&NsCommonConfig::IID_IConfigEventSource,
                                                         source.Receive()),
              Base::KOR_OK);
    EXPECT_EQ(source->Init(), Base::KOR_OK);
    return source;
  }
  // Leaves the library handle alone: each test closes it itself, as the unload is what it checks.
  ~LoadedFramework() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

TEST(KorBaseUnload, UnloadingStopsTheNotificationThreadAndReleasesObservers) {
  const int threadsBefore = ThreadCount();
  LoadedFramework framework;
  ASSERT_NO_FATAL_FAILURE(framework.Load());
  {
    // The block drops this reference before dlclose; released later, it would call into unmapped
    // code.
    auto source = framework.StartedSource();
    ASSERT_TRUE(source);
    CountingObserver* observer = new CountingObserver;
    ASSERT_EQ(source->Subscribe(u"user_infos_staff_id", observer), Base::KOR_OK);
    observer->Release();  // the source's reference is the only one now
  }
  // The thread outlives the test's own reference to the source.
  EXPECT_EQ(ThreadCount(), threadsBefore + 1);
  // The framework and the platform layer of the process agree on the agent tree.
  EXPECT_EQ(cg::platform::Config().agentRoot, framework.root);
  WriteConfig(framework.config, "[base]\nuser_infos_staff_id=2\n");
  ASSERT_TRUE(WaitUntil([] { return g_changes == 1; }));

  ASSERT_EQ(dlclose(framework.library), 0);
  // A zero from dlclose only says that the handle was given back. RTLD_NOLOAD answers a handle
  // only for a library still loaded, so null shows it is gone.
  EXPECT_EQ(dlopen(framework.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library stayed loaded";
  EXPECT_TRUE(g_destroyed);
  EXPECT_EQ(ThreadCount(), threadsBefore);

  // A change after the unload reaches nobody (and nothing of the library runs).
  WriteConfig(framework.config, "[base]\nuser_infos_staff_id=3\n");
  // There is no condition to poll for when nothing should happen, hence a fixed wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_changes, 1);
}

TEST(KorBaseUnload, AnObserverWhoseLibraryWentFirstIsDroppedWithoutACall) {
  LoadedFramework framework;
  ASSERT_NO_FATAL_FAILURE(framework.Load());
  void* observerLibrary = dlopen(KORBASE_OBSERVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(observerLibrary, nullptr) << dlerror();
  using PFuncSubscribe = Base::KORRESULT (*)(NsCommonConfig::IConfigEventSource*);
  auto subscribe =
      reinterpret_cast<PFuncSubscribe>(dlsym(observerLibrary, "SubscribeLibraryObserver"));
  ASSERT_NE(subscribe, nullptr);
  {
    auto source = framework.StartedSource();
    ASSERT_TRUE(source);
    ASSERT_EQ(subscribe(source.get()), Base::KOR_OK);
  }
  ASSERT_EQ(dlclose(observerLibrary), 0);
  // Were the library still mapped, a wrong call to the observer would go unnoticed and the test
  // would prove nothing.
  ASSERT_EQ(dlopen(KORBASE_OBSERVER_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the observer's library stayed loaded";
  // Releasing that observer would run unmapped code.
  ASSERT_EQ(dlclose(framework.library), 0);
  EXPECT_EQ(dlopen(framework.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace

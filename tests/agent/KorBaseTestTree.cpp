#include "KorBaseTestTree.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace kortest {
namespace {

bool g_loaded = false;

KorBaseTree Load() {
  g_loaded = true;
  KorBaseTree tree;
  const char* treeDir = std::getenv("CG_TREE");
  if (treeDir == nullptr) {
    ADD_FAILURE() << "CG_TREE is not set";
    std::abort();
  }
  std::string base = std::filesystem::temp_directory_path().string() + "/korbase_test.XXXXXX";
  if (mkdtemp(base.data()) == nullptr) std::abort();
  tree.root = base;
  std::filesystem::create_directories(tree.root + "/conf");
  setenv("CG_AGENT_ROOT", tree.root.c_str(), 1);
  std::string path = std::string(treeDir) + "/KORBase.so";
  tree.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (tree.library == nullptr) {
    ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
    std::abort();
  }
  tree.create =
      reinterpret_cast<Base::PFuncCreateKORObject>(dlsym(tree.library, "CreateKORObject"));
  if (tree.create == nullptr) std::abort();
  return tree;
}

// Removes the temporary root when the tests are done (the library stays loaded until exit).
class TreeCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!g_loaded) return;
    // Threads of the framework (a notice still being delivered, the log) may write into the tree
    // while it goes: try again for a moment rather than fail the whole run.
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(Tree().root, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new TreeCleanup);

}  // namespace

const KorBaseTree& Tree() {
  static const KorBaseTree tree = Load();
  return tree;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void ReplaceFile(const std::string& path, std::string_view text) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

void RewriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kortest

// The framework library under test, loaded once per test process from the build's agent tree
// (${CG_TREE}/KORBase.so) with a temporary agent root: CG_AGENT_ROOT points at a fresh folder
// before the library is loaded, so the logs, records and configuration of the tests stay there.
#ifndef TESTS_AGENT_KORBASETESTTREE_H_
#define TESTS_AGENT_KORBASETESTTREE_H_

#include <string>
#include <string_view>

#include "kor/KORBase.h"
#include "kor/KORModules.h"

namespace kortest {

struct KorBaseTree {
  std::string root;  // the temporary agent root, no final separator
  void* library = nullptr;
  Base::PFuncCreateKORObject create = nullptr;

  std::string ConfigFile() const { return root + "/conf/agent.conf"; }
  std::string LogFile(std::string_view name) const {
    return root + "/var/log/" + std::string(name) + ".log";
  }
  std::string RecordFile() const { return root + "/var/framework/received.jsonl"; }
};

// Loads the library on first use (a test failure is raised when it cannot be loaded).
const KorBaseTree& Tree();

// A new reference to interface `iid` of module `module`, or empty.
template <class T>
Base::SmartPtr<T> Module(const char16_t* module, const Base::KORGUID& iid) {
  Base::SmartPtr<Base::IKORModuleManager> manager;
  if (Tree().create(&Base::CLSID_KORModuleManager, manager.Receive()) != Base::KOR_OK) return {};
  Base::PFuncCreateKORObject factory = manager->GetModule(module);
  Base::SmartPtr<T> object;
  if (factory == nullptr || factory(&iid, object.Receive()) != Base::KOR_OK) return {};
  return object;
}

// Files made and read by the tests.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Replaces the file by rename, as editors and configuration tools do.
void ReplaceFile(const std::string& path, std::string_view text);
// Rewrites the file in place (truncate and write).
void RewriteFile(const std::string& path, std::string_view text);

}  // namespace kortest

#endif  // TESTS_AGENT_KORBASETESTTREE_H_

#include "AgentPaths.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "platform/Config.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

std::string TrimSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder of this library as the loader mapped it.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  return cg::platform::DirName(real ? real.get() : info.dli_fname);
}

std::string FindRoot() {
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') {
    return TrimSeparators(env);
  }
  std::string folder = LibraryFolder();
  return folder.empty() ? std::string(".") : folder;
}

AgentPaths Discover() {
  AgentPaths p;
  p.root = FindRoot();
  p.configDir = cg::platform::JoinPath(p.root, "conf");
  const cg::platform::PlatformConfig& platform = cg::platform::Config();
  if (TrimSeparators(platform.agentRoot) == p.root) {
    p.stateDir = platform.stateDir;
    p.logDir = platform.logDir;
  } else {
    p.stateDir = cg::platform::JoinPath(p.root, "var");
    p.logDir = cg::platform::JoinPath(p.stateDir, "log");
  }
  p.configFile = cg::platform::JoinPath(p.configDir, "agent.conf");
  p.recordFile = cg::platform::JoinPath(p.stateDir, "framework/received.jsonl");
  return p;
}

}  // namespace

const AgentPaths& Paths() {
  static const AgentPaths paths = Discover();
  return paths;
}

}  // namespace korbase

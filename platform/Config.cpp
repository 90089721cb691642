/*
 * Finds the agent tree, reads the settings file below it and fills every path that is not set from
 * a default. Config() does this once under a mutex and gives out a reference to a single heap
 * object. A reload assigns into that same object, so references stay valid while the values behind
 * them change.
 */
#include "platform/Config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "base/KeyValueText.h"
#include "platform/Paths.h"

namespace cg::platform {
namespace {

// Takes digits only: "", "-1" and " 5" give nullopt. Checking against max after each digit keeps v
// small enough that the next multiplication cannot overflow for the 32-bit limits used here. With
// max 65535, "70000" passes 7, 70, 700 and 7000 and is refused at 70000.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

std::string FindAgentRoot() {
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') {
    std::string root(env);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  // The host lives at the tree's top; the tools in its bin/ folder.
  std::string folder = DirName(HostExecutablePath());
  // The name "bin" alone is not enough, as the tree itself may sit in a folder called that.
  // /opt/agent/bin gives /opt/agent only if /opt/agent/conf is a folder.
  if (BaseName(folder) == "bin") {
    std::string parent = DirName(folder);
    struct stat st;
    if (::stat(JoinPath(parent, "conf").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return parent;
  }
  return folder;
}

PlatformConfig Load() {
  PlatformConfig c;
  c.agentRoot = FindAgentRoot();
  std::string stateDir, runtimeDir, commonAppData, userAppData, logDir, registryFile;
  // A file that cannot be opened leaves the text empty, so every default applies.
  std::ifstream in(JoinPath(c.agentRoot, "conf/platform.conf"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The file has no sections: only its key=value lines count.
  ForEachKeyValueLine(text.str(), [&](const KeyValueLine& line) {
    if (!line.isEntry) return true;
    const std::string_view key = line.key;
    const std::string value(line.value);
    // A repeated key overwrites the earlier value, but a number or prefix that is refused leaves
    // the earlier one in force.
    if (key == "state_dir") stateDir = value;
    else if (key == "runtime_dir") runtimeDir = value;
    else if (key == "common_appdata") commonAppData = value;
    else if (key == "user_appdata") userAppData = value;
    else if (key == "log_dir") logDir = value;
    else if (key == "registry_file") registryFile = value;
    else if (key == "debug_output_file") c.debugOutputFile = value;
    else if (key == "shm_prefix") {
      bool ok = value.size() <= 64;
      for (char ch : value) {
        ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-');
      }
      if (ok) c.shmPrefix = value;
    } else if (key == "console_session") {
      if (auto v = ParseNumber(value, 0xFFFFFFFFu)) c.consoleSession = uint32_t(*v);
    } else if (key == "language_id") {
      if (auto v = ParseNumber(value, 0xFFFFu)) c.languageId = uint16_t(*v);
    }
    return true;
  });
  // Relative settings are relative to the agent root.
  auto resolve = [&](const std::string& v, const std::string& fallback) {
    if (v.empty()) return fallback;
    if (v[0] == '/') return v;
    return JoinPath(c.agentRoot, v);
  };
  // The state folder must be resolved first, because the next four defaults build on it: with root
  // /opt/agent and state_dir "data", logs go to /opt/agent/data/log.
  c.stateDir = resolve(stateDir, JoinPath(c.agentRoot, "var"));
  c.runtimeDir = resolve(runtimeDir, JoinPath(c.stateDir, "run"));
  c.commonAppData = resolve(commonAppData, JoinPath(c.stateDir, "appdata/common"));
  c.userAppData = resolve(userAppData, JoinPath(c.stateDir, "appdata/user"));
  c.logDir = resolve(logDir, JoinPath(c.stateDir, "log"));
  c.registryFile = resolve(registryFile, JoinPath(c.agentRoot, "conf/registry.reg"));
  // Empty has to stay empty, since it selects stderr.
  if (!c.debugOutputFile.empty()) c.debugOutputFile = resolve(c.debugOutputFile, "");
  return c;
}

std::mutex g_mutex;
PlatformConfig* g_config = nullptr;  // never freed: used until the process ends

}  // namespace

const PlatformConfig& Config() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_config == nullptr) g_config = new PlatformConfig(Load());
  return *g_config;
}

void ReloadConfigForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_config == nullptr) {
    g_config = new PlatformConfig(Load());
  } else {
    *g_config = Load();
  }
}

}  // namespace cg::platform

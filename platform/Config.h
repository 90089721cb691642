// Platform configuration: where the agent tree is and the few machine facts that Windows would
// answer from the system (console session, language, folders, debug output).
//
// The agent root is $CG_AGENT_ROOT when set, else the folder of the host executable (for the tools
// in the tree's bin/ folder, the folder above it). Settings come
// from ROOT/conf/platform.conf ("key = value" lines, '#' comments); every setting has an embedded
// default below ROOT/var, so nothing needs root-owned paths. The file is read once per process on
// first use; tests point CG_AGENT_ROOT at a temporary tree before the first call, or call
// ReloadConfigForTesting().
#ifndef CG_PLATFORM_CONFIG_H_
#define CG_PLATFORM_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>

namespace cg::platform {

struct PlatformConfig {
  std::string agentRoot;        // the agent tree, no final separator
  std::string stateDir;         // "state_dir", default ROOT/var
  std::string runtimeDir;       // "runtime_dir", default STATE/run (the RPC socket)
  std::string commonAppData;    // "common_appdata", default STATE/appdata/common
  std::string userAppData;      // "user_appdata", default STATE/appdata/user
  std::string logDir;           // "log_dir", default STATE/log
  std::string registryFile;     // "registry_file", default ROOT/conf/registry.reg
  std::string debugOutputFile;  // "debug_output_file", empty: stderr
  // "shm_prefix": put before every shared-memory section name, so that several agent trees (a
  // test's, a second instance) on one machine keep their sections apart. Letters, digits, '.',
  // '_' and '-', at most 64; anything else leaves it empty.
  std::string shmPrefix;
  std::optional<uint32_t> consoleSession;  // "console_session"
  std::optional<uint16_t> languageId;      // "language_id", else from the locale
};

// The configuration in force. Thread-safe; the first call reads the file.
const PlatformConfig& Config();

// Reads the configuration again (tests change CG_AGENT_ROOT between cases).
// REQUIRES: no other thread uses the platform layer at the same time.
void ReloadConfigForTesting();

}  // namespace cg::platform

#endif  // CG_PLATFORM_CONFIG_H_

/*
 * Works out which folders an agent library should use and reads its settings from there. The
 * address of a symbol gives the folder of the loaded object, climbing from it gives a guessed
 * root, and DiscoverAgentTree lets the environment override that guess. ReadAgentConf then loads
 * the file below configDir into memory, where IniValue and IniNumber look values up without
 * touching the disk again.
 */
#include "AgentTree.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "platform/Config.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

constexpr size_t kMaxAgentConf = 1024 * 1024;

// The size test keeps the file system root: "/opt/agent//" becomes "/opt/agent", but "/" stays
// "/".
std::string TrimSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string LoadedObjectFolder(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  return cg::platform::DirName(real ? real.get() : info.dli_fname);
}

std::string FolderAbove(std::string folder, int levels) {
  for (int i = 0; i < levels && !folder.empty(); ++i) folder = cg::platform::DirName(folder);
  return folder;
}

AgentTree DiscoverAgentTree(const std::string& fallbackRoot) {
  AgentTree t;
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') {
    t.root = TrimSeparators(env);
  } else {
    t.root = fallbackRoot.empty() ? std::string(".") : TrimSeparators(fallbackRoot);
  }
  t.configDir = cg::platform::JoinPath(t.root, "conf");
  const cg::platform::PlatformConfig& platform = cg::platform::Config();
  // Compared as text, so both sides are trimmed first; the same folder reached through another
  // spelling, such as a link, counts as a different tree.
  if (TrimSeparators(platform.agentRoot) == t.root) {
    t.stateDir = platform.stateDir;
    t.logDir = platform.logDir;
  } else {
    t.stateDir = cg::platform::JoinPath(t.root, "var");
    t.logDir = cg::platform::JoinPath(t.stateDir, "log");
  }
  return t;
}

IniSections ReadAgentConf(const AgentTree& tree) {
  std::string path = cg::platform::JoinPath(tree.configDir, "agent.conf");
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which S_ISREG
  // then turns away.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxAgentConf) {
    text.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    // Drops the unfilled tail when the file shrank after fstat or a read failed.
    text.resize(done);
  }
  close(fd);
  return ParseIni(text);
}

std::string IniValue(const IniSections& ini, const std::string& section, const std::string& key,
                     const std::string& fallback) {
  auto s = ini.find(section);
  if (s == ini.end()) return fallback;
  auto k = s->second.find(key);
  return k == s->second.end() ? fallback : k->second;
}

long long IniNumber(const IniSections& ini, const std::string& section, const std::string& key,
                    long long fallback, long long min, long long max) {
  std::string text = IniValue(ini, section, key);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12k" stops at 'k' and an overflowing number sets ec, so
  // both give the fallback.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  // A value out of range is replaced, not clamped, and the fallback itself is not checked against
  // the range.
  if (value < min || value > max) return fallback;
  return value;
}

}  // namespace korbase

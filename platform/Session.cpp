/*
 * Finds the terminal session a process belongs to. CallingSessionId chains the other two: its own
 * process first, then the configured console session, and 0 when neither gives one, so its callers
 * need no check for kInvalidSession.
 */
#include "platform/Session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Config.h"

namespace cg::platform {

bool ProcessIdToSessionId(pid_t pid, uint32_t* session) {
  if (session == nullptr) return false;
  if (const char* env = std::getenv("CG_SESSION_ID"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    unsigned long v = std::strtoul(env, &end, 10);
    // The text must be one whole decimal number that fits 32 bits; otherwise it is ignored and
    // /proc is read. The override applies whatever pid is.
    if (end != env && *end == '\0' && v <= 0xFFFFFFFFul) {
      *session = uint32_t(v);
      return true;
    }
  }
  std::string path = "/proc/" + std::to_string(pid) + "/sessionid";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  unsigned long long v = 0;
  int n = std::fscanf(f, "%llu", &v);
  std::fclose(f);
  if (n != 1) return false;
  if (v >= kInvalidSession) return false;
  *session = uint32_t(v);
  return true;
}

uint32_t ActiveConsoleSessionId() {
  const auto& c = Config();
  return c.consoleSession ? *c.consoleSession : kInvalidSession;
}

uint32_t CallingSessionId() {
  uint32_t session = kInvalidSession;
  if (!ProcessIdToSessionId(getpid(), &session)) session = ActiveConsoleSessionId();
  return session == kInvalidSession ? 0 : session;
}

}  // namespace cg::platform

// dlpagent cache: the host's verdict cache, the decisions for content already found clean.
//
//   dlpagent cache stats [--json]
//   dlpagent cache clear [--json]
//
// The host owns the cache: both commands are requests over its socket (command 10002), which it
// honours only for its own account, root and the accounts that may push a policy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <rapidjson/document.h>

#include "rpcclient/cg_rpc_client.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "platform/Session.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kGroup = "cache";
constexpr int32_t kCommandVerdictCache = 10002;
// The call result that Ask reports as a refusal of this account, apart from the other failures.
constexpr int kAccessDenied = 5;
// Both the size of the reply buffer and the capacity passed with it; the two must stay equal.
constexpr uint32_t kReplyBytes = 1024;

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: dlpagent cache stats|clear [--json]\n"
      "The host's verdict cache (decisions for content already found clean):\n"
      "  stats   entries, memory, hits, misses, evictions and drops since the host started\n"
      "  clear   drop every entry (and read the cache's bounds from the configuration)\n"
      "  --json  print the stats as one JSON object\n");
}

// The caller's terminal session, or the active console's; 0 when neither is known.
uint32_t CallerSession() {
  uint32_t session = platform::kInvalidSession;
  if (!platform::ProcessIdToSessionId(::getpid(), &session)) {
    session = platform::ActiveConsoleSessionId();
  }
  return session == platform::kInvalidSession ? 0 : session;
}

// The environment variable wins over the configured folder; one that is set but empty counts as
// not set.
std::string SocketPath() {
  const char* env = std::getenv(CG_RPC_SOCKET_ENV);
  if (env != nullptr && *env != '\0') return env;
  return platform::JoinPath(platform::Config().runtimeDir, CG_RPC_SOCKET_FILE_NAME);
}

// Sends `request` to the host; *json gets its answer. Answers an exit status.
int Ask(const std::string& request, std::string* json) {
  // Has to run before SocketPath(), whose fallback reads runtimeDir from the platform
  // configuration.
  AgentRoot();  // sets $CG_AGENT_ROOT for the platform layer's folders
  const std::string socket = SocketPath();
  char uuid[64];
  cg_rpc_session_object_uuid(CallerSession(), uuid, sizeof(uuid));
  int error = 0;
  // The call is given 30000 milliseconds, that is 30 seconds.
  cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), uuid, 30000, &error);
  if (client == nullptr) return Failure(kGroup, "cannot use socket path " + socket);
  // Filled with NULs so that a reply the host left alone shrinks to an empty string below and is
  // reported as no answer.
  std::string reply(kReplyBytes, '\0');
  uint32_t length = kReplyBytes;
  const int result = cg_rpc_command1(client, kCommandVerdictCache, request.data(),
                                     uint32_t(request.size()), nullptr, 0, reply.data(), &length);
  // Destroyed before the result is examined, so none of the returns below has to release the
  // client.
  cg_rpc_client_destroy(client);
  // The results with a message of their own are picked out first; any other nonzero result falls
  // through to the general message with its number.
  if (result == kAccessDenied) {
    return Failure(kGroup,
                   "the host refused: this account may not administer it "
                   "(the host's account, root or [dlp] policy_writers may)");
  }
  if (result == CG_RPC_ERR_UNREACHABLE) {
    return Failure(kGroup, "cannot reach the host at " + socket + " (is dlphostdata running?)");
  }
  if (result != 0)
    return Failure(kGroup, "the request failed (RPC result " + std::to_string(result) + ")");
  // The returned length is clamped to the buffer before the copy, and the text then ends at its
  // first NUL. A length of 1024 with "{}" followed by NULs gives "{}".
  json->assign(reply.data(), std::min<uint32_t>(length, kReplyBytes));
  if (const auto end = json->find('\0'); end != std::string::npos) json->resize(end);
  if (json->empty()) return Failure(kGroup, "the host did not answer the request (an older host?)");
  return kDone;
}

// `request` is both the text sent to the host and the choice of output: "clear" prints one extra
// line and then the same statistics as "stats".
int Run(const std::string& request, bool json) {
  std::string answer;
  if (const int status = Ask(request, &answer); status != kDone) return status;
  // With --json the answer is handed on as received, ahead of the parse and the field lookups, so
  // fields this code does not know are not dropped here.
  if (json) {
    JsonOut out;
    out.Raw(answer);
    return out.Print();
  }
  rapidjson::Document doc;
  // Ask() has cut the answer at its first NUL, so parsing up to the terminator covers all of it.
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject())
    return Failure(kGroup, "the host's answer does not parse");
  // A counter that is missing or not an unsigned integer prints as 0, so an answer with fewer
  // fields still gives the full table. The return type is spelled out to match %llu, since
  // uint64_t may be a different type of the same width.
  auto number = [&](const char* name) -> unsigned long long {
    auto it = doc.FindMember(name);
    return it != doc.MemberEnd() && it->value.IsUint64() ? it->value.GetUint64() : 0;
  };
  // The member is tested before doc["enabled"] is used, because operator[] needs it to exist. A
  // missing or non-boolean value reads as off.
  const bool enabled =
      doc.HasMember("enabled") && doc["enabled"].IsBool() && doc["enabled"].GetBool();
  if (request == "clear") std::printf("verdict cache cleared\n");
  std::printf("verdict cache: %s\n", enabled ? "on" : "off (verdict_cache_entries = 0)");
  std::printf("  entries:      %llu of %llu\n", number("entries"), number("max_entries"));
  std::printf("  memory:       %llu of %llu bytes\n", number("bytes"), number("max_bytes"));
  std::printf("  hits:         %llu\n  misses:       %llu\n  stored:       %llu\n", number("hits"),
              number("misses"), number("stored"));
  std::printf("  evicted:      %llu\n  policy drops: %llu\n  clears:       %llu\n",
              number("evicted"), number("policy_drops"), number("clears"));
  std::printf("  archive members known clean: %llu of %llu, %llu left out of scans\n",
              number("members"), number("max_members"), number("member_hits"));
  std::printf(
      "  documents whose text is kept: %llu (%llu of %llu bytes), %llu not extracted again\n",
      number("documents"), number("text_bytes"), number("max_text_bytes"), number("document_hits"));
  std::printf("  texts whose matches are kept: %llu (%llu of %llu bytes), %llu not matched again\n",
              number("matched_texts"), number("match_bytes"), number("max_match_bytes"),
              number("match_hits"));
  return kDone;
}

}  // namespace

int RunCache(const Args& args) {
  static const CommandGroup group{kGroup, &Usage};
  // Both subcommands share this runner, and args[0] becomes the request text. Run() compares it
  // with "clear", so renaming that row means changing the comparison and what the host is sent.
  const auto run = [](const Invocation& call) { return Run(call.args[0], call.json); };
  const Subcommand commands[] = {
      {"stats", 0, 0, true, run},
      {"clear", 0, 0, true, run},
  };
  return RunGroup(group, commands, args);
}

}  // namespace cg::dlpagent

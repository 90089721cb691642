/*
 * Holds the helpers that the command groups share: argument tests, message printing, the agent
 * root and the JSON writer. Messages go to stderr and hand back the exit status, so a caller can
 * return the call directly. JsonOut collects its document in a buffer, and nothing reaches stdout
 * until Print.
 */
#include "tools/dlpagent/CommandLine.h"

#include <rapidjson/document.h>
#include <utf8.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/Paths.h"

namespace cg::dlpagent {
namespace {

std::string ValidUtf8(std::string_view text) {
  if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  std::string fixed;
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(fixed));
  return fixed;
}

}  // namespace

bool IsHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

bool WantsHelp(const Args& args) {
  for (const std::string& arg : args) {
    if (IsHelp(arg)) return true;
  }
  return false;
}

std::string Joined(const Args& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

std::string VersionLine() { return std::string("dlpagent ") + CG_VERSION; }

int UsageError(std::string_view group, std::string_view why) {
  // The "%.*s" form passes each length, because a string_view need not end in a null byte.
  std::fprintf(stderr, "dlpagent %.*s: %.*s (try 'dlpagent %.*s --help')\n", int(group.size()),
               group.data(), int(why.size()), why.data(), int(group.size()), group.data());
  return kUsage;
}

int Failure(std::string_view group, std::string_view why) {
  std::fprintf(stderr, "dlpagent %.*s: %.*s\n", int(group.size()), group.data(), int(why.size()),
               why.data());
  return kFailed;
}

bool TakeJsonOption(Args* args) {
  bool found = false;
  for (auto it = args->begin(); it != args->end();) {
    if (*it == "--json") {
      // erase answers the element after the removed one, so the iterator advances only in the
      // other branch.
      it = args->erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

std::string AgentRoot() {
  // An empty variable counts as unset, which is why the setenv below overwrites.
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') return env;
  std::string root = platform::DirName(platform::DirName(platform::HostExecutablePath()));
  if (!root.empty()) ::setenv("CG_AGENT_ROOT", root.c_str(), 1);
  return root;
}

void JsonOut::Key(std::string_view name) {
  const std::string text = ValidUtf8(name);
  writer_.Key(text.data(), rapidjson::SizeType(text.size()), true);
}

void JsonOut::String(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  writer_.String(valid.data(), rapidjson::SizeType(valid.size()), true);
}

void JsonOut::Raw(std::string_view json) {
  rapidjson::Document doc;
  // Encoding validation makes bad UTF-8 a parse error, so such a text takes the String path, where
  // its bad bytes are replaced. A text that parses is written anew from the parsed document, so
  // its spacing is not kept.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (doc.HasParseError()) {
    String(json);
    return;
  }
  doc.Accept(writer_);
}

int JsonOut::Print() {
  std::fwrite(buffer_.GetString(), 1, buffer_.GetSize(), stdout);
  std::fputc('\n', stdout);
  return kDone;
}

}  // namespace cg::dlpagent

// What every dlpagent command group shares on the command line: the exit statuses, the help and
// version options, one-line usage errors that point to the group's --help, the --json option and
// the writer of its output, and the agent tree the tool works on.
//
// A group prints its result on stdout and its reasons on stderr, each reason one line that starts
// "dlpagent GROUP: ". With --json a command that lists or shows prints one JSON document (an
// object, or an array of objects for a list) on stdout and nothing else there.
#ifndef CG_TOOLS_DLPAGENT_COMMANDLINE_H_
#define CG_TOOLS_DLPAGENT_COMMANDLINE_H_

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/ExitStatus.h"

namespace cg::dlpagent {

// "-h" or "--help".
bool IsHelp(std::string_view arg);

// True when any argument asks for help ("dlpagent grant list --help" shows the group's help).
bool WantsHelp(const Args& args);

// The arguments as one text for a message ("get 23").
std::string Joined(const Args& args);

// The version of this build ("dlpagent 0.1.0"), as `dlpagent --version` prints it.
std::string VersionLine();

// Prints "dlpagent GROUP: WHY (try 'dlpagent GROUP --help')" on stderr; answers kUsage.
int UsageError(std::string_view group, std::string_view why);

// Prints "dlpagent GROUP: WHY" on stderr; answers kFailed.
int Failure(std::string_view group, std::string_view why);

// Takes every "--json" out of *args; true when there was one.
bool TakeJsonOption(Args* args);

// The agent tree the tool works on: $CG_AGENT_ROOT, or the folder above the tool's own folder
// (DIR/bin/dlpagent -> DIR), which it then also sets as $CG_AGENT_ROOT so that the platform
// layer's folders (platform::Config()) agree.
std::string AgentRoot();

// One JSON document for stdout. Texts that are not UTF-8 (a file name from a user, a damaged
// record) are written with the bad bytes replaced, so the document always parses.
class JsonOut {
 public:
  JsonOut() : writer_(buffer_) {}

  void StartObject() { writer_.StartObject(); }
  void EndObject() { writer_.EndObject(); }
  void StartArray() { writer_.StartArray(); }
  void EndArray() { writer_.EndArray(); }
  void Key(std::string_view name);
  void String(std::string_view text);
  void Int(int64_t value) { writer_.Int64(value); }
  void Bool(bool value) { writer_.Bool(value); }
  void Null() { writer_.Null(); }
  // A member of the current object: Field("id", "42").
  void Field(std::string_view name, std::string_view text) { Key(name), String(text); }
  void Field(std::string_view name, const char* text) { Key(name), String(text); }
  void Field(std::string_view name, int64_t value) { Key(name), Int(value); }
  void Field(std::string_view name, bool value) { Key(name), Bool(value); }
  // Writes a JSON text that is already complete (a stored record) as one value; a text that does
  // not parse is written as a string instead.
  void Raw(std::string_view json);

  // Prints the document and a newline on stdout; answers kDone.
  int Print();

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_COMMANDLINE_H_

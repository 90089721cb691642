// The skeleton every dlpagent command group runs on: the group's --help, the --json option,
// "no command given", the table of its commands with the arguments each takes, the refusal of a
// --json that the command does not take, and the usage error for an unknown command.
//
//   dlpagent GROUP --help            the group's help on stdout, exit 0 (anywhere on the line)
//   dlpagent GROUP                   "dlpagent GROUP: no command given (try ...)", exit 2
//   dlpagent GROUP COMMAND ARGS...   the command whose name and argument count match
#ifndef CG_TOOLS_DLPAGENT_COMMANDGROUP_H_
#define CG_TOOLS_DLPAGENT_COMMANDGROUP_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

// One command line of a group after its prologue: the group's name, the arguments with every
// "--json" taken out (args[0] is the command's name) and whether there was one.
struct Invocation {
  std::string_view group;
  Args args;
  bool json = false;

  // "dlpagent GROUP: WHY (try 'dlpagent GROUP --help')" on stderr; answers kUsage.
  int UsageError(std::string_view why) const;
  // "unknown command or wrong arguments: ARGS..." as a usage error; answers kUsage.
  int WrongArguments() const;
  // "dlpagent GROUP: WHY" on stderr; answers kFailed.
  int Failure(std::string_view why) const;
  // The arguments after the command's name.
  Args Rest() const { return Args(args.begin() + 1, args.end()); }
};

inline constexpr size_t kAnyCount = size_t(-1);

// One command of a group's table. A command line matches it when its name is args[0] and the
// number of arguments after the name lies in [minArgs, maxArgs].
struct Subcommand {
  std::string_view name;
  size_t minArgs = 0;
  size_t maxArgs = 0;
  bool takesJson = false;
  std::function<int(const Invocation&)> run;
};

// How a --json on a command line that no JSON-printing command matches is refused.
enum class JsonRefusal {
  kOnlyJsonCommand,   // "only list takes --json", naming the group's command that takes it
  kCommandTakesNone,  // "COMMAND takes no --json", whatever the command line is
  kKnownCommand,      // "COMMAND takes no --json" for a known command only; else the unknown error
};

// How a command line that matches no command is refused.
enum class UnknownCommand {
  kWithArguments,  // "unknown command or wrong arguments: ARGS..."
  kName,           // "unknown command 'NAME'" (the command checks its own arguments)
};

struct CommandGroup {
  std::string_view name;
  void (*usage)(FILE* out);
  JsonRefusal jsonRefusal = JsonRefusal::kKnownCommand;
  UnknownCommand unknown = UnknownCommand::kWithArguments;
};

// The prologue: prints the help and answers kDone when any argument asks for it, takes --json
// out, refuses an empty command line. Answers nothing when the command line goes on to Dispatch,
// with *call filled.
std::optional<int> StartGroup(const CommandGroup& group, const Args& args, Invocation* call);

// The --json refusal alone, for a group that prepares something between it and Dispatch.
std::optional<int> RefuseJson(const CommandGroup& group, std::span<const Subcommand> commands,
                              const Invocation& call);

// Refuses a --json the command does not take, runs the matching command or answers the group's
// unknown-command error.
int Dispatch(const CommandGroup& group, std::span<const Subcommand> commands,
             const Invocation& call);

// StartGroup, then Dispatch.
int RunGroup(const CommandGroup& group, std::span<const Subcommand> commands, const Args& args);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_COMMANDGROUP_H_

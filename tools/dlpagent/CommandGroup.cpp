/*
 * Takes a group's command line through three stages: the prologue fills an Invocation, a --json is
 * accepted or refused, and the matching table entry runs. StartGroup has to come first, since the
 * later stages read args[0] without checking that it exists. Each stage that ends the run answers
 * an exit status, and an empty optional means carry on.
 */
#include "tools/dlpagent/CommandGroup.h"

#include "tools/dlpagent/CommandLine.h"

namespace cg::dlpagent {
namespace {

// Needs at least the command's name in args, or the subtraction wraps around. For "edm add NAME"
// the count is 1, below the minimum of 2, so nothing matches.
bool Matches(const Subcommand& command, const Args& args) {
  const size_t count = args.size() - 1;
  return args[0] == command.name && count >= command.minArgs && count <= command.maxArgs;
}

// The first match in table order wins. nullptr covers both an unknown name and a wrong argument
// count.
const Subcommand* Find(std::span<const Subcommand> commands, const Args& args) {
  for (const Subcommand& command : commands) {
    if (Matches(command, args)) return &command;
  }
  return nullptr;
}

bool IsKnownName(std::span<const Subcommand> commands, std::string_view name) {
  for (const Subcommand& command : commands) {
    if (command.name == name) return true;
  }
  return false;
}

std::string_view JsonCommandName(std::span<const Subcommand> commands) {
  for (const Subcommand& command : commands) {
    if (command.takesJson) return command.name;
  }
  return {};
}

}  // namespace

int Invocation::UsageError(std::string_view why) const {
  // Qualified, because the member of the same name hides the free function here.
  return cg::dlpagent::UsageError(group, why);
}

int Invocation::WrongArguments() const {
  return UsageError("unknown command or wrong arguments: " + Joined(args));
}

int Invocation::Failure(std::string_view why) const { return cg::dlpagent::Failure(group, why); }

std::optional<int> StartGroup(const CommandGroup& group, const Args& args, Invocation* call) {
  if (WantsHelp(args)) {
    group.usage(stdout);
    return kDone;
  }
  call->group = group.name;
  call->args = args;
  // Taken out before the empty check, so "edm --json" alone also ends in "no command given".
  call->json = TakeJsonOption(&call->args);
  if (call->args.empty()) return cg::dlpagent::UsageError(group.name, "no command given");
  return std::nullopt;
}

std::optional<int> RefuseJson(const CommandGroup& group, std::span<const Subcommand> commands,
                              const Invocation& call) {
  if (!call.json) return std::nullopt;
  const Subcommand* command = Find(commands, call.args);
  if (command != nullptr && command->takesJson) return std::nullopt;
  switch (group.jsonRefusal) {
    case JsonRefusal::kOnlyJsonCommand:
      return call.UsageError("only " + std::string(JsonCommandName(commands)) + " takes --json");
    case JsonRefusal::kCommandTakesNone: return call.UsageError(call.args[0] + " takes no --json");
    case JsonRefusal::kKnownCommand:
      if (command != nullptr) return call.UsageError(call.args[0] + " takes no --json");
      // No entry matched, so Dispatch goes on to report the unknown command or wrong arguments.
      return std::nullopt;
  }
  return std::nullopt;
}

int Dispatch(const CommandGroup& group, std::span<const Subcommand> commands,
             const Invocation& call) {
  if (const std::optional<int> refused = RefuseJson(group, commands, call)) return *refused;
  if (const Subcommand* command = Find(commands, call.args)) return command->run(call);
  // A known name with a wrong count falls through to WrongArguments, which shows the whole line.
  if (group.unknown == UnknownCommand::kName && !IsKnownName(commands, call.args[0])) {
    return call.UsageError("unknown command '" + call.args[0] + "'");
  }
  return call.WrongArguments();
}

int RunGroup(const CommandGroup& group, std::span<const Subcommand> commands, const Args& args) {
  Invocation call;
  if (const std::optional<int> done = StartGroup(group, args, &call)) return *done;
  return Dispatch(group, commands, call);
}

}  // namespace cg::dlpagent

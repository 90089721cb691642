// dlpagent incidents: the incident spool of the agent tree (STATE/spool/incidents), where the
// report courier and the framework keep every incident log until the server has taken it.
//
//   dlpagent incidents list [--json]     one line (or JSON object) per spooled incident, oldest
//   first dlpagent incidents show ID [--json]  the incident log (the JSON record) as it was handed
//   over dlpagent incidents explain ID [--json]  why the scan behind the incident decided as it did
//   dlpagent incidents purge ID...|--all removes the listed incidents, or with --all every one
//   dlpagent incidents sinks [--json]    each configured sink: its state, the last incident it
//                                        took and how many incidents wait for it
//
// A spool folder this account may not read is an error, never an empty list.
#include <dirent.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>

#include "AgentTree.h"
#include "CourierSettings.h"
#include "agent/spool/IncidentSpool.h"
#include "SinkPositions.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "tools/common/ExplanationText.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kGroup = "incidents";

// AgentRoot() has to run before platform::Config() is asked for stateDir. Its return value is not
// needed here; Sinks uses it to discover the agent tree.
std::string SpoolFolder() {
  AgentRoot();  // sets $CG_AGENT_ROOT for the platform layer's folders
  return platform::JoinPath(platform::Config().stateDir, "spool/incidents");
}

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: dlpagent incidents list [--json]\n"
      "       dlpagent incidents show ID [--json]\n"
      "       dlpagent incidents explain ID [--json]\n"
      "       dlpagent incidents purge ID... | --all\n"
      "       dlpagent incidents sinks [--json]\n"
      "list prints one line per spooled incident, oldest first (--json: one array of\n"
      "objects); show prints the incident log as it was handed over (--json: with the\n"
      "spool entry's fields); explain prints why the scan behind the incident decided as it\n"
      "did, from the engine's explanation kept beside it (--json: that explanation);\n"
      "purge removes the named incidents, --all every one; sinks shows each configured\n"
      "sink ([report] of agent.conf): its state, the last incident it took and its backlog\n"
      "(--json: one array of objects).\n");
}

// Whether the spool folder can be read: a folder that does not exist yet is an empty spool; one
// this account may not open is a failure with its reason.
bool SpoolReadable(const std::string& folder, std::string* why) {
  // CIncidentSpool::List() hands back plain ids with no status, so its callers could not tell a
  // closed folder from an empty one. This probe runs before it and supplies the reason.
  DIR* dir = opendir(folder.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return true;
  }
  if (errno == ENOENT) return true;
  *why = "cannot read the spool " + folder + ": " + std::strerror(errno);
  return false;
}

// A field's value of the record, as text: single strings and integers as they are, lists joined
// by ",".
std::string FieldText(const rapidjson::Document& record, const char* name) {
  // A record that failed to parse is a JSON null, so it ends here with "" and the caller needs no
  // check of its own.
  if (!record.IsObject() || !record.HasMember("fields") || !record["fields"].IsArray()) return "";
  for (const auto& field : record["fields"].GetArray()) {
    if (!field.IsObject() || !field.HasMember("name") || !field["name"].IsString() ||
        std::string(field["name"].GetString()) != name) {
      continue;
    }
    // The key that holds the value is not fixed: the first member besides "name" and "value_type"
    // that is a string, a 64-bit integer or an array is taken.
    // {"name":"n","value_type":1,"x":"High"} gives "High". Members of another kind are passed
    // over, and if none fits, the search goes on to later fields of the same name.
    for (const auto& member : field.GetObject()) {
      std::string key = member.name.GetString();
      if (key == "name" || key == "value_type") continue;
      const auto& v = member.value;
      if (v.IsString()) return v.GetString();
      if (v.IsInt64()) return std::to_string(v.GetInt64());
      if (v.IsArray()) {
        std::string joined;
        for (const auto& item : v.GetArray()) {
          // The separator goes in only once there is text before it, so ["a", 7] becomes "a,7"
          // with no comma in front.
          if (!joined.empty()) joined += ",";
          if (item.IsString()) joined += item.GetString();
          else if (item.IsInt64()) joined += std::to_string(item.GetInt64());
        }
        return joined;
      }
    }
  }
  return "";
}

// Seconds since 1970 as text of fixed layout: 86400 gives 1970-01-02T00:00:00Z. The caller decides
// what zero means; Sinks leaves the time out for it.
std::string UtcTime(int64_t seconds) {
  std::time_t t = std::time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Writes members only: the caller opens and closes the object around them, which lets List add the
// severity and rule names and Show add the log to the same object.
void EntryJson(const reportcourier::SpoolEntry& entry, JsonOut* out) {
  out->Field("id", entry.id);
  out->Field("received", UtcTime(entry.received));
  out->Field("log_type", entry.logType);
  out->Field("source", entry.source);
  out->Key("documents");
  out->StartArray();
  for (const auto& document : entry.documents) {
    out->StartObject();
    out->Field("path", document.path);
    out->Field("size", int64_t(document.size));
    out->Field("copy", document.copy);
    out->EndObject();
  }
  out->EndArray();
}

// Keeps the order in which spool.List() gives the ids. An entry that cannot be read does not stop
// the listing, but it makes the final status kFailed.
int List(const reportcourier::CIncidentSpool& spool, bool json) {
  std::string why;
  if (!SpoolReadable(spool.Folder(), &why)) return Failure(kGroup, why);
  int status = kDone;
  JsonOut out;
  // The array is opened and closed in both modes but printed only for --json; in text mode it
  // stays empty and is dropped.
  out.StartArray();
  for (const std::string& id : spool.List()) {
    cg::Result<reportcourier::SpoolEntry> read = spool.Read(id);
    // The failed entry is reported in its own place in the output, as an object with "id" and
    // "error" or as an "(unreadable: ...)" line, so the id is still seen and can be given to
    // purge.
    if (!read.ok()) {
      status = kFailed;
      const std::string& reason = read.status().message();
      if (json) {
        out.StartObject();
        out.Field("id", id);
        out.Field("error", reason);
        out.EndObject();
      } else {
        std::printf("%s  (unreadable: %s)\n", id.c_str(), reason.c_str());
      }
      continue;
    }
    const reportcourier::SpoolEntry& entry = *read;
    rapidjson::Document record;
    // The parse result is not checked: for a log that is not JSON, FieldText gives "" and the
    // entry still gets its line, with severity and rules empty.
    record.Parse(entry.logText.c_str(), entry.logText.size());
    if (json) {
      out.StartObject();
      EntryJson(entry, &out);
      out.Field("severity_name", FieldText(record, "severity_name"));
      out.Field("matchrule_name", FieldText(record, "matchrule_name"));
      out.EndObject();
      continue;
    }
    std::printf("%s  %s  %s  %s  documents=%zu  severity=%s  rules=%s\n", id.c_str(),
                UtcTime(entry.received).c_str(), entry.logType.c_str(), entry.source.c_str(),
                entry.documents.size(), FieldText(record, "severity_name").c_str(),
                FieldText(record, "matchrule_name").c_str());
  }
  out.EndArray();
  if (json) out.Print();
  // This goes to stderr so that the JSON array on stdout stays parseable.
  if (status != kDone) std::fprintf(stderr, "dlpagent incidents: some entries could not be read\n");
  return status;
}

int Show(const reportcourier::CIncidentSpool& spool, const std::string& id, bool json) {
  cg::Result<reportcourier::SpoolEntry> read = spool.Read(id);
  if (!read.ok()) return Failure(kGroup, "incident " + id + ": " + read.status().message());
  const reportcourier::SpoolEntry& entry = *read;
  if (json) {
    JsonOut out;
    out.StartObject();
    EntryJson(entry, &out);
    out.Key("log");
    // The log goes in as a JSON value and not as a quoted string, so a reader of the output finds
    // the record nested under "log".
    out.Raw(entry.logText);
    out.EndObject();
    return out.Print();
  }
  // Written by length and not through a format, so a '%' or a zero byte in the log comes out
  // unchanged. The newline after it is not part of the log.
  std::fwrite(entry.logText.data(), 1, entry.logText.size(), stdout);
  std::fputc('\n', stdout);
  return kDone;
}

// The engine's explanation kept beside the incident: as lines, or the JSON text itself.
int Explain(const reportcourier::CIncidentSpool& spool, const std::string& id, bool json) {
  // A malformed id is a usage error; a well-formed id whose explanation cannot be read is a
  // failure with the spool's reason.
  if (!reportcourier::IsIncidentId(id))
    return UsageError(kGroup, "'" + id + "' is not an incident id");
  cg::Result<std::string> kept = spool.ReadExplanation(id);
  if (!kept.ok()) return Failure(kGroup, "incident " + id + ": " + kept.status().message());
  const std::string& explanation = *kept;
  if (json) {
    JsonOut out;
    out.Raw(explanation);
    return out.Print();
  }
  // fputs adds no newline, so the line ends have to come from ExplanationText itself.
  std::fputs(ExplanationText(explanation, "").c_str(), stdout);
  return kDone;
}

// Works in two passes: the targets are settled and checked first, then removed. A mistyped second
// id therefore ends the command while the first incident is still in the spool.
int Purge(reportcourier::CIncidentSpool& spool, const Args& ids) {
  // "--all" counts only as the sole argument. Next to ids it is treated as an id and has to pass
  // IsIncidentId like the others.
  const bool all = ids.size() == 1 && ids[0] == "--all";
  if (ids.empty()) return UsageError(kGroup, "purge takes the ids to remove, or --all");
  Args targets = ids;
  if (all) {
    std::string why;
    // Without this check a folder that cannot be opened could look like an empty list, and the
    // command would print "removed 0" as a success.
    if (!SpoolReadable(spool.Folder(), &why)) return Failure(kGroup, why);
    targets = spool.List();
  } else {
    for (const std::string& id : ids) {
      if (!reportcourier::IsIncidentId(id)) {
        return UsageError(kGroup, "'" + id + "' is not an incident id (--all removes every one)");
      }
    }
  }
  int status = kDone;
  size_t removed = 0;
  for (const std::string& id : targets) {
    // One failure does not stop the rest. With three targets of which one cannot be removed, the
    // output is "removed 2" and the status is kFailed.
    if (!spool.Remove(id)) {
      std::fprintf(stderr, "dlpagent incidents: cannot remove incident %s\n", id.c_str());
      status = kFailed;
      continue;
    }
    ++removed;
  }
  std::printf("removed %zu\n", removed);
  return status;
}

// Where a sink delivers, for people: the collector or the file. The upload address is not shown
// (it may carry credentials).
std::string Destination(const reportcourier::SinkSettings& sink) {
  switch (sink.kind) {
    case reportcourier::SinkKind::kUpload: return "the management server";
    case reportcourier::SinkKind::kEcsFile: return sink.target;
    case reportcourier::SinkKind::kSyslog:
      return std::string(sink.tls ? "tls://" : "tcp://") + sink.host + ":" + sink.port;
    case reportcourier::SinkKind::kRelp: return "relp://" + sink.host + ":" + sink.port;
  }
  return "";
}

// Joins three sources by sink name and incident id: the sinks from the agent's configuration, the
// position and state kept for each sink, and the ids now in the spool.
int Sinks(const reportcourier::CIncidentSpool& spool, bool json) {
  std::string why;
  if (!SpoolReadable(spool.Folder(), &why)) return Failure(kGroup, why);
  const korbase::AgentTree tree = korbase::DiscoverAgentTree(AgentRoot());
  const reportcourier::CourierSettings settings =
      reportcourier::ReadCourierSettings(korbase::ReadAgentConf(tree));
  // Problems in the settings are told on stderr but are not fatal: the sinks that were read are
  // still shown and the exit status does not change.
  for (const std::string& problem : settings.problems) {
    std::fprintf(stderr, "dlpagent %s: %s\n", kGroup, problem.c_str());
  }
  const reportcourier::CSinkPositions positions(spool.Folder());
  // Listed once before the loop, so every sink's backlog is counted against the same set of
  // incidents.
  const std::vector<std::string> ids = spool.List();
  JsonOut out;
  if (json) out.StartArray();
  for (const reportcourier::SinkSettings& sink : settings.sinks) {
    const reportcourier::SinkPosition position = positions.Read(sink.name);
    reportcourier::SinkState state = positions.ReadState(sink.name);
    if (state.state.empty()) state.state = "not started";
    int64_t backlog = 0;
    // Counts spooled ids the sink has not taken. With A, B and C in the spool and A and X
    // delivered, the backlog is 2: X has left the spool and does not count, so the number cannot
    // go below zero.
    for (const std::string& id : ids) backlog += position.delivered.count(id) == 0;
    if (json) {
      out.StartObject();
      out.Field("sink", sink.name);
      out.Field("destination", Destination(sink));
      out.Field("format", reportcourier::FormatName(sink.format));
      out.Field("mask", reportcourier::MaskName(sink.mask));
      out.Field("state", state.state);
      out.Field("since", state.since > 0 ? UtcTime(state.since) : std::string());
      out.Field("error", state.error);
      out.Field("last_delivered", position.lastDelivered);
      out.Field("backlog", backlog);
      out.EndObject();
      continue;
    }
    // The line is left open here because the time and the error follow only when present. "-"
    // stands for an empty last id, so the column is never blank.
    std::printf("%s  %s  last=%s  backlog=%lld  %s", sink.name.c_str(), state.state.c_str(),
                position.lastDelivered.empty() ? "-" : position.lastDelivered.c_str(),
                static_cast<long long>(backlog), Destination(sink).c_str());
    if (state.since > 0) std::printf("  since=%s", UtcTime(state.since).c_str());
    if (!state.error.empty()) std::printf("  error=%s", state.error.c_str());
    std::printf("\n");
  }
  if (json) {
    out.EndArray();
    return out.Print();
  }
  // Reached in text mode only; with --json the same case prints an empty array.
  if (settings.sinks.empty()) std::printf("no sinks configured: incidents stay in the spool\n");
  return kDone;
}

}  // namespace

int RunIncidents(const Args& args) {
  static const CommandGroup group{kGroup, &Usage, JsonRefusal::kKnownCommand};
  Invocation call;
  // A value from StartGroup means the call is already finished and is its exit status; the spool
  // folder is then not looked up.
  if (const std::optional<int> done = StartGroup(group, args, &call)) return *done;
  reportcourier::CIncidentSpool spool(SpoolFolder());
  // The numbers are the fewest and most arguments after the subcommand's name, and the flag says
  // whether --json is accepted. args[0] is the name itself, so the 1, 1 of show and explain is
  // what makes args[1] valid. The lambdas hold the spool by reference, which is sound because
  // Dispatch runs before it goes out of scope.
  const Subcommand commands[] = {
      {"list", 0, 0, true, [&](const Invocation& c) { return List(spool, c.json); }},
      {"show", 1, 1, true, [&](const Invocation& c) { return Show(spool, c.args[1], c.json); }},
      {"explain", 1, 1, true,
       [&](const Invocation& c) { return Explain(spool, c.args[1], c.json); }},
      {"purge", 0, kAnyCount, false, [&](const Invocation& c) { return Purge(spool, c.Rest()); }},
      {"sinks", 0, 0, true, [&](const Invocation& c) { return Sinks(spool, c.json); }},
  };
  return Dispatch(group, commands, call);
}

}  // namespace cg::dlpagent

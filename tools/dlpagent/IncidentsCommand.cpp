// dlpagent incidents: the incident spool of the agent tree (STATE/spool/incidents), where the
// report courier and the framework keep every incident log until the server has taken it.
//
//   dlpagent incidents list          one line per spooled incident, oldest first
//   dlpagent incidents show ID       the incident log (the JSON record) as it was handed over
//   dlpagent incidents purge [ID...] removes the listed incidents, or all of them
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "IncidentSpool.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

// The tree is DIR/bin/.. unless $CG_AGENT_ROOT names one.
std::string SpoolFolder() {
  const char* root = std::getenv("CG_AGENT_ROOT");
  if (root == nullptr || *root == '\0') {
    setenv("CG_AGENT_ROOT", platform::DirName(platform::DirName(platform::HostExecutablePath())).c_str(), 1);
  }
  return platform::JoinPath(platform::Config().stateDir, "spool/incidents");
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent incidents list\n"
               "       dlpagent incidents show ID\n"
               "       dlpagent incidents purge [ID...]\n");
}

// A field's value of the record, as text: single strings and integers as they are, lists joined
// by ",".
std::string FieldText(const rapidjson::Document& record, const char* name) {
  if (!record.IsObject() || !record.HasMember("fields") || !record["fields"].IsArray()) return "";
  for (const auto& field : record["fields"].GetArray()) {
    if (!field.IsObject() || !field.HasMember("name") || !field["name"].IsString() ||
        std::string(field["name"].GetString()) != name) {
      continue;
    }
    for (const auto& member : field.GetObject()) {
      std::string key = member.name.GetString();
      if (key == "name" || key == "value_type") continue;
      const auto& v = member.value;
      if (v.IsString()) return v.GetString();
      if (v.IsInt64()) return std::to_string(v.GetInt64());
      if (v.IsArray()) {
        std::string joined;
        for (const auto& item : v.GetArray()) {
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

std::string UtcTime(int64_t seconds) {
  std::time_t t = std::time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int List(const reportcourier::CIncidentSpool& spool) {
  for (const std::string& id : spool.List()) {
    reportcourier::SpoolEntry entry;
    std::string why;
    if (!spool.Read(id, &entry, &why)) {
      std::printf("%s  (unreadable: %s)\n", id.c_str(), why.c_str());
      continue;
    }
    rapidjson::Document record;
    record.Parse(entry.logText.c_str(), entry.logText.size());
    std::printf("%s  %s  %s  %s  documents=%zu  severity=%s  rules=%s\n", id.c_str(),
                UtcTime(entry.received).c_str(), entry.logType.c_str(), entry.source.c_str(),
                entry.documents.size(), FieldText(record, "severity_name").c_str(),
                FieldText(record, "matchrule_name").c_str());
  }
  return 0;
}

int Show(const reportcourier::CIncidentSpool& spool, const std::string& id) {
  reportcourier::SpoolEntry entry;
  std::string why;
  if (!spool.Read(id, &entry, &why)) {
    std::fprintf(stderr, "dlpagent: incident %s: %s\n", id.c_str(), why.c_str());
    return 1;
  }
  std::fwrite(entry.logText.data(), 1, entry.logText.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int Purge(reportcourier::CIncidentSpool& spool, const Args& ids) {
  Args targets = ids;
  if (targets.empty()) {
    for (const std::string& id : spool.List()) targets.push_back(id);
  }
  int status = 0;
  size_t removed = 0;
  for (const std::string& id : targets) {
    if (!reportcourier::IsIncidentId(id) || !spool.Remove(id)) {
      std::fprintf(stderr, "dlpagent: cannot remove incident %s\n", id.c_str());
      status = 1;
      continue;
    }
    ++removed;
  }
  std::printf("removed %zu\n", removed);
  return status;
}

}  // namespace

int RunIncidents(const Args& args) {
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    Usage(stdout);
    return 0;
  }
  reportcourier::CIncidentSpool spool(SpoolFolder());
  if (command == "list" && args.size() == 1) return List(spool);
  if (command == "show" && args.size() == 2) return Show(spool, args[1]);
  if (command == "purge") return Purge(spool, Args(args.begin() + 1, args.end()));
  Usage(stderr);
  return 2;
}

}  // namespace cg::dlpagent

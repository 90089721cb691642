// dlpagent grant: releases files for a user in the agent tree's send-count database. The file's
// three keys are computed by the ledger's own hasher, so a grant matches exactly what the channels
// look up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "GrantStore.h"
#include "ledger/SendKeyHasher.h"
#include "platform/Paths.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

void GrantUsage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  dlpagent grant add --staff ID --file PATH --count N [--until YYYY-MM-DD]\n"
               "  dlpagent grant list [--staff ID]\n"
               "  dlpagent grant revoke --staff ID --file PATH\n"
               "  dlpagent grant revoke --id N\n"
               "\n"
               "A grant lets user ID send the file N more times without a scan, through the\n"
               "given day (local time) when --until is given. Adding a grant for the same user\n"
               "and file again replaces its count and day.\n");
}

// A whole base-10 number in [min, max].
std::optional<int64_t> ParseNumber(const std::string& text, int64_t min, int64_t max) {
  // strtoll would read an empty text as 0 with end on the final null byte, which the test below
  // would accept.
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like an error.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The end test refuses trailing text: "12x" stops at the x. Overflow shows in errno, and the
  // range test comes last, so "0" with a minimum of 1 is refused too.
  if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max) {
    return std::nullopt;
  }
  return int64_t(value);
}

// The numbers are optional because 0 is a valid staff id and must differ from "not given". For
// file and until an empty text means not given.
struct Options {
  std::optional<int64_t> staff;
  std::optional<int64_t> count;
  std::optional<int64_t> id;
  std::string file;
  std::string until;
};

// Reads "--name value" pairs; false (after a message) on anything else.
bool ParseOptions(const Args& args, size_t from, Options* o) {
  // Starts after the command's name and steps over name and value together. An option given twice
  // keeps its last value.
  for (size_t i = from; i < args.size(); i += 2) {
    const std::string& name = args[i];
    // An odd number of arguments leaves the last name without a value; the check keeps args[i + 1]
    // in range.
    if (i + 1 >= args.size()) {
      UsageError("grant", name + " needs a value");
      return false;
    }
    const std::string& value = args[i + 1];
    if (name == "--staff") {
      o->staff = ParseNumber(value, 0, INT64_MAX);
      if (!o->staff) {
        UsageError("grant", "--staff takes a staff id of 0 or more");
        return false;
      }
    } else if (name == "--count") {
      // The upper bound has to fit int32_t, because Add narrows the count to that type.
      o->count = ParseNumber(value, 1, sendtally::kMaxGrantUses);
      if (!o->count) {
        UsageError("grant", "--count takes 1 to " + std::to_string(sendtally::kMaxGrantUses));
        return false;
      }
    } else if (name == "--id") {
      o->id = ParseNumber(value, 1, INT64_MAX);
      if (!o->id) {
        UsageError("grant", "--id takes a grant id from 'grant list'");
        return false;
      }
    } else if (name == "--file") {
      o->file = value;
    } else if (name == "--until") {
      // Checked before it is stored, so until is either empty or a valid day and Add hands it on
      // without another test.
      if (!sendtally::IsValidDay(value)) {
        UsageError("grant", "--until takes a day written YYYY-MM-DD");
        return false;
      }
      o->until = value;
    } else {
      UsageError("grant", "unknown option '" + name + "'");
      return false;
    }
  }
  return true;
}

// The keys of the file, as the channels compute them; false (after a message) when it cannot be
// read or is empty.
bool FileKeys(const std::string& path, sendtally::SendKeys* keys) {
  // The reason the account cannot read it, as the system tells it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The type is read from the open descriptor rather than from the path. O_NONBLOCK keeps open
  // from waiting for a writer when the path is a FIFO, which S_ISREG then refuses.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno is saved before close can change it. EISDIR marks a path that did open but was not
    // accepted as a regular file, a folder for example.
    const int error = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    Failure("grant",
            "cannot read " + path + ": " +
                (error == EISDIR ? std::string("not a regular file") : std::strerror(error)));
    return false;
  }
  ::close(fd);
  SendKeyHasher hasher;
  // The hasher reads the file again by its path; the open above only serves to give a precise
  // reason.
  if (!HashFileKeys(path, &hasher) || hasher.AllKeysEmpty()) {
    Failure("grant", "cannot read " + path + ": empty, or it could not be read in full");
    return false;
  }
  *keys = {hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()};
  return true;
}

// nullptr means the reason is already on stderr, so callers just answer kFailed.
std::unique_ptr<sendtally::CGrantStore> OpenStore() {
  auto store = sendtally::CGrantStore::Open(sendtally::GrantDatabasePath(AgentRoot()));
  if (!store.ok()) {
    std::fprintf(stderr, "dlpagent grant: %s\n", store.status().message().c_str());
    return nullptr;
  }
  return std::move(*store);
}

void PrintGrant(const sendtally::Grant& g) {
  // The order of the columns must stay that of the heading in List. The text built for an expired
  // day is a temporary that lives until printf returns, so its c_str() holds for the call.
  std::printf("%lld\t%lld\t%d\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(g.id),
              static_cast<long long>(g.staffId), g.remaining,
              g.lastDay.empty() ? "-" : (g.lastDay + (g.expired ? " (expired)" : "")).c_str(),
              g.keys.key1k.c_str(), g.keys.key63k.empty() ? "-" : g.keys.key63k.c_str(),
              g.keys.keyRemain.empty() ? "-" : g.keys.keyRemain.c_str(), g.fileName.c_str());
}

int Add(const Options& o) {
  // Tests whether staff was given, not its value, so staff 0 passes. An --id is refused because it
  // belongs to revoke.
  if (!o.staff || !o.count || o.file.empty() || o.id) {
    return UsageError("grant", "add needs --staff, --file and --count");
  }
  sendtally::Grant grant;
  grant.staffId = *o.staff;
  grant.remaining = int32_t(*o.count);
  grant.lastDay = o.until;
  std::error_code ec;
  // Makes the recorded name independent of the current folder; if that fails, the path is kept as
  // typed.
  grant.fileName = std::filesystem::absolute(o.file, ec).string();
  if (ec) grant.fileName = o.file;
  // Keys come before the store, so an unreadable file ends the command without opening the
  // database.
  if (!FileKeys(o.file, &grant.keys)) return kFailed;
  auto store = OpenStore();
  if (store == nullptr) return kFailed;
  if (const cg::Status put = store->Put(grant); !put.ok()) {
    std::fprintf(stderr, "dlpagent grant add: %s\n", put.message().c_str());
    return kFailed;
  }
  std::printf("granted: staff %lld may send %s %d time%s%s%s\n",
              static_cast<long long>(grant.staffId), grant.fileName.c_str(), grant.remaining,
              grant.remaining == 1 ? "" : "s", grant.lastDay.empty() ? "" : " through ",
              grant.lastDay.c_str());
  std::printf("1kmd5=%s,63kmd5=%s,remainmd5=%s\n", grant.keys.key1k.c_str(),
              grant.keys.key63k.c_str(), grant.keys.keyRemain.c_str());
  return kDone;
}

void GrantJson(const sendtally::Grant& g, JsonOut* out) {
  out->StartObject();
  out->Field("id", g.id);
  out->Field("staff", g.staffId);
  // The cast picks the int64_t overload; a plain int would convert equally well to int64_t and
  // bool and make the call ambiguous.
  out->Field("left", int64_t(g.remaining));
  out->Key("until");
  if (g.lastDay.empty()) out->Null();
  else out->String(g.lastDay);
  out->Field("expired", g.expired);
  out->Field("1kmd5", g.keys.key1k);
  out->Field("63kmd5", g.keys.key63k);
  out->Field("remainmd5", g.keys.keyRemain);
  out->Field("file", g.fileName);
  out->Field("created", g.created);
  out->EndObject();
}

int List(const Options& o, bool json) {
  // ParseOptions accepts the options of all three commands, so each command refuses those it has
  // no use for.
  if (o.count || o.id || !o.file.empty() || !o.until.empty()) {
    return UsageError("grant", "list takes only --staff");
  }
  auto store = OpenStore();
  if (store == nullptr) return kFailed;
  // An unset staff is passed on as it is, not turned into 0, which is a real id.
  const cg::Result<std::vector<sendtally::Grant>> listed = store->List(o.staff);
  if (!listed.ok()) {
    std::fprintf(stderr, "dlpagent grant list: %s\n", listed.status().message().c_str());
    return kFailed;
  }
  const std::vector<sendtally::Grant>& grants = *listed;
  // With no grants this prints an empty array, while the table form below prints its heading
  // alone.
  if (json) {
    JsonOut out;
    out.StartArray();
    for (const auto& g : grants) GrantJson(g, &out);
    out.EndArray();
    return out.Print();
  }
  std::printf("id\tstaff\tleft\tuntil\t1kmd5\t63kmd5\tremainmd5\tfile\n");
  for (const auto& g : grants) PrintGrant(g);
  return kDone;
}

int Revoke(const Options& o) {
  // The two forms exclude each other: --id together with --staff satisfies neither and ends in the
  // usage error.
  const bool byId = o.id && !o.staff && o.file.empty();
  const bool byFile = !o.id && o.staff && !o.file.empty();
  if ((!byId && !byFile) || o.count || !o.until.empty()) {
    return UsageError("grant", "revoke takes --id N, or --staff ID and --file PATH");
  }
  sendtally::SendKeys keys;
  // The grant is looked up by keys computed from the file's present content, not by its path. A
  // file that was deleted or edited since can therefore be revoked only with --id.
  if (byFile && !FileKeys(o.file, &keys)) return kFailed;
  auto store = OpenStore();
  if (store == nullptr) return kFailed;
  const cg::Result<int> removed = byId ? store->RevokeById(*o.id) : store->Revoke(*o.staff, keys);
  if (!removed.ok()) {
    std::fprintf(stderr, "dlpagent grant revoke: %s\n", removed.status().message().c_str());
    return kFailed;
  }
  // The store's call can succeed and still remove nothing; the user gets that as a failure.
  if (*removed == 0) {
    std::fprintf(stderr, "dlpagent grant revoke: no such grant\n");
    return kFailed;
  }
  std::printf("revoked\n");
  return kDone;
}

}  // namespace

int RunGrants(const Args& args) {
  static const CommandGroup group{"grant", &GrantUsage, JsonRefusal::kOnlyJsonCommand,
                                  UnknownCommand::kName};
  Invocation call;
  if (const std::optional<int> done = StartGroup(group, args, &call)) return *done;
  Options options;
  // Runs before Dispatch, so a bad option is reported ahead of an unknown command or a refused
  // --json. StartGroup has already taken --json out, which keeps the names and values in pairs.
  if (!ParseOptions(call.args, 1, &options)) return kUsage;
  // Any count is allowed because ParseOptions has judged the arguments, so only the name decides a
  // match. The lambdas refer to options, which must outlive the Dispatch call below.
  const Subcommand commands[] = {
      {"add", 0, kAnyCount, false, [&](const Invocation&) { return Add(options); }},
      {"list", 0, kAnyCount, true, [&](const Invocation& c) { return List(options, c.json); }},
      {"revoke", 0, kAnyCount, false, [&](const Invocation&) { return Revoke(options); }},
  };
  return Dispatch(group, commands, call);
}

}  // namespace cg::dlpagent

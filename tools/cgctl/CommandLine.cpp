/*
 * Turns cgctl's arguments into the one call it will make. Tokenize sorts the words against the
 * option tables into a Words, and ParseCommandLine then answers help and version, checks the
 * argument count and reads the global options. BuildCommand sets the command number, the buffers
 * and the kind of reply, and fills a RequestRecord as it goes. For the commands that send a
 * record, --channelitem and --field are laid over it before it is written as JSON into the call's
 * first buffer; policy and raw send their first buffer as it was given. The first failure ends
 * parsing with a message in *error.
 */
#include "tools/cgctl/CommandLine.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "rpcclient/cg_rpc_wire.h"
#include "support/TextEncoding.h"
#include "tools/cgctl/MailRequest.h"
#include "tools/cgctl/RequestJson.h"

namespace cg::cgctl {
namespace {

struct OptionSpec {
  std::string_view name;
  bool takesValue;
  bool repeatable = false;
};

// Consulted only when the command has no option of that name, so a command option would hide a
// global one spelled the same. Only "field" may be given more than once.
const OptionSpec kGlobalOptions[] = {
    {"socket", true},       {"object-uuid", true}, {"session", true},    {"json", false},
    {"json-output", false}, {"timeout", true},     {"event-time", true}, {"channelitem", true},
    {"field", true, true},  {"help", false},       {"version", false},   {"explain", false},
};

// `positionals` is the exact number of plain arguments after the command word, neither a minimum
// nor a maximum; ParseCommandLine checks it before BuildCommand indexes into the positionals.
struct CommandSpec {
  std::string_view name;
  size_t positionals;
  std::vector<OptionSpec> options;
};

// BuildCommand tells the commands apart by these same names and treats whatever it does not
// recognise as raw. A new row therefore needs its own branch there, ahead of the raw code, and a
// line in UsageText.
const CommandSpec kCommands[] = {
    {"policy", 1, {}},
    {"print", 0, {{"file", true}, {"text", true}, {"title", true}, {"process", true}}},
    {"file-access", 1, {{"burn", false}, {"process", true}}},
    {"im", 0, {{"client", true}, {"message", true}, {"process", true}}},
    {"dispatch", 1, {{"process", true}, {"reply-size", true}}},
    {"mail",
     0,
     {{"from", true},
      {"to", true},
      {"cc", true},
      {"bcc", true},
      {"subject", true},
      {"body-file", true},
      {"attach", true, true},
      {"process", true}}},
    {"raw",
     1,
     {{"request", true},
      {"request-file", true},
      {"json-file", true},
      {"second-file", true},
      {"reply-size", true},
      {"oneway", false}}},
};

// Instant-messaging clients and the sub-channel the host files them under.
const std::map<std::string, int32_t> kImClients = {
    {"QQ", 31}, {"WEIXIN", 32}, {"FEIQ", 33}, {"WORK_WEIXIN", 36}, {"DING_TALK", 37}};

// Bounds each file read here, the --request text and --reply-size. Two error messages spell the
// limit out as 64 MiB, so they have to change along with it.
constexpr uint32_t kMaxBuffer = CG_WIRE_DEFAULT_MAX_BUFFER;

// The arguments after sorting, before their meaning is checked. `command` points into kCommands,
// which lives as long as the program, so a Words never owns it.
struct Words {
  const CommandSpec* command = nullptr;
  std::vector<std::string> positionals;
  std::map<std::string, std::vector<std::string>, std::less<>> values;  // value options
  std::set<std::string, std::less<>> flags;

  bool Has(std::string_view name) const { return values.count(name) != 0 || flags.count(name); }
  // Answers the last value given. Tokenize adds a value right after it creates a list, so a list
  // found here is not empty and back() is valid; for a repeatable option, go through `values` to
  // see the earlier ones.
  const std::string* Value(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second.back();
  }
};

const OptionSpec* FindOption(const std::vector<OptionSpec>& list, std::string_view name) {
  for (const auto& spec : list) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindGlobal(std::string_view name) {
  for (const auto& spec : kGlobalOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Walks the arguments once, left to right. The first plain word must be a command and later ones
// are its positionals. Because the command's table is known only from that point on, command
// options must follow the command, while global options may stand on either side of it.
bool Tokenize(const std::vector<std::string>& args, Words* words, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" is too short for this test and is taken as a plain word, as is a single-dash
    // word other than "-h".
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // Splits at the first '=' only, so "--field=title=a=b" gives the name "field" and the value
      // "title=a=b".
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const OptionSpec* spec =
          words->command != nullptr ? FindOption(words->command->options, name) : nullptr;
      if (spec == nullptr) spec = FindGlobal(name);
      if (spec == nullptr) {
        *error = "unknown option --" + name +
                 (words->command != nullptr ? " for " + std::string(words->command->name) : "");
        return false;
      }
      if (spec->takesValue) {
        if (!value.has_value()) {
          if (i + 1 >= args.size()) {
            *error = "--" + name + " needs a value";
            return false;
          }
          // The next argument is taken whatever it looks like: in "--text --json" the text is
          // "--json", and the json flag is not set. Advancing i keeps the loop from reading the
          // value again as a word of its own.
          value = args[++i];
        }
        auto& list = words->values[name];
        // An option that is not repeatable is refused the second time rather than letting the
        // later value win. Flags have no such test, since repeating one changes nothing in the
        // set.
        if (!list.empty() && !spec->repeatable) {
          *error = "--" + name + " given twice";
          return false;
        }
        list.push_back(*value);
      } else {
        if (value.has_value()) {
          *error = "--" + name + " takes no value";
          return false;
        }
        words->flags.insert(name);
      }
    } else if (arg == "-h") {
      words->flags.insert("help");
    } else if (words->command == nullptr) {
      for (const auto& command : kCommands) {
        if (command.name == arg) words->command = &command;
      }
      if (words->command == nullptr) {
        *error = "unknown command '" + arg + "'";
        return false;
      }
    } else {
      words->positionals.push_back(arg);
    }
  }
  return true;
}

// Accepts a decimal number within [min, max], both ends included, and leaves *out untouched on
// failure. Like strtoll it allows leading blanks and a sign.
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty()) return false;
  // strtoll reports overflow only through errno and never clears it, so an old error left there
  // would make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // `end` must reach the end of the text, which turns down "12ms" (it stops after 2 characters of
  // 4) and text without digits.
  if (errno != 0 || end != text.c_str() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Reads a file the command sends; a file that cannot be read sets *fileError.
bool ReadWholeFile(const std::string& path, std::string* out, std::string* error, bool* fileError) {
  *fileError = true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The size is taken by seeking to the end, so an oversized file is refused before memory is set
  // aside for it.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg answers -1 when it fails, which the first half catches. A file of exactly kMaxBuffer
  // bytes is still accepted. *fileError stays true on each failing path, and that is how the
  // caller tells a file problem from a usage error.
  if (size < 0 || size > std::streamoff{kMaxBuffer}) {
    *error = path + " is larger than the 64 MiB a call may carry";
    return false;
  }
  out->assign(static_cast<size_t>(size), '\0');
  in.read(out->data(), size);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  *fileError = false;
  return true;
}

// Only joins the texts; "." and ".." are left in place and the file need not exist. With the
// current directory "/home/u", "a.txt" becomes "/home/u/a.txt". An empty path stays empty, which
// the --attach check relies on to notice a missing path.
std::string Absolute(const std::string& path, const CommandContext& context) {
  if (path.empty() || path[0] == '/') return path;
  std::string base = context.currentDirectory;
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base + path;
}

// Writes the low byte of each unit first whatever the machine's byte order, and adds no
// terminator: "A" becomes the two bytes 41 00.
std::string Utf16Le(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  std::string bytes(wide.size() * 2, '\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    bytes[2 * i] = static_cast<char>(wide[i] & 0xff);
    bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return bytes;
}

// Gives `fallback` when --reply-size is absent. Zero is allowed, and the upper bound makes the
// narrowing to 32 bits lossless.
bool ReplySize(const Words& words, uint32_t fallback, uint32_t* size, std::string* error) {
  *size = fallback;
  if (const std::string* text = words.Value("reply-size")) {
    int64_t value = 0;
    if (!ParseInteger(*text, 0, kMaxBuffer, &value)) {
      *error = "--reply-size must be a number from 0 to " + std::to_string(kMaxBuffer);
      return false;
    }
    *size = static_cast<uint32_t>(value);
  }
  return true;
}

// Tests that the option was given, not that its value has content: --subject "" passes. After it
// succeeds, *words.Value(name) may be dereferenced.
bool Require(const Words& words, std::string_view name, std::string* error) {
  if (words.Value(name) != nullptr) return true;
  *error = std::string(words.command->name) + " needs --" + std::string(name);
  return false;
}

// The command's call, from its words; the request record is filled in as far as it goes.
bool BuildCommand(const Words& words, const CommandContext& context, RequestRecord* record,
                  CgctlCall* call, bool* fileError, std::string* error) {
  const std::string_view name = words.command->name;
  // Leaves the record alone without --process, so a command can set its own process name first and
  // call this afterwards.
  auto process = [&] {
    if (const std::string* p = words.Value("process")) record->texts["process_name"] = *p;
  };
  // Defaults for a command that expects a decision; the branches below change them only where
  // their reply differs.
  call->replySize = kDecisionReplySize;
  call->replyKind = ReplyKind::kDecision;

  if (name == "policy") {
    call->command = 10001;
    call->replyKind = ReplyKind::kNone;  // the host never answers it in the reply
    return ReadWholeFile(words.positionals[0], &call->first, error, fileError);
  }
  if (name == "print") {
    const std::string* file = words.Value("file");
    const std::string* text = words.Value("text");
    // The two sides are equal when both options are missing and when both are given, so one test
    // refuses either case.
    if ((file == nullptr) == (text == nullptr)) {
      *error = "print needs exactly one of --file and --text";
      return false;
    }
    call->command = 1;
    if (file != nullptr) {
      record->texts["source_file"] = Absolute(*file, context);
      // namedFiles collects the paths that the request only mentions. Their contents are not read
      // here, unlike those of policy and raw.
      call->namedFiles.push_back(record->texts["source_file"]);
    } else {
      record->texts["source_file"] = "NO FILE";
      call->second = Utf16Le(*text);
    }
    if (const std::string* title = words.Value("title")) record->texts["dest_file"] = *title;
    process();
    return true;
  }
  if (name == "file-access") {
    call->command = words.Has("burn") ? 3 : 2;
    record->texts["source_file"] = Absolute(words.positionals[0], context);
    call->namedFiles.push_back(record->texts["source_file"]);
    process();
    return true;
  }
  if (name == "im") {
    if (!Require(words, "client", error) || !Require(words, "message", error)) return false;
    call->command = 6;
    const std::string& client = *words.Value("client");
    record->texts["CHANNEL_NAME"] = client;
    // A client not in the table is still sent by name; its channel item keeps the record's default
    // unless --channelitem sets it.
    if (auto it = kImClients.find(client); it != kImClients.end()) {
      record->channelItemId = it->second;
    }
    call->second = Utf16Le(*words.Value("message"));
    process();
    return true;
  }
  if (name == "dispatch") {
    call->command = 7;
    call->replyKind = ReplyKind::kText;
    if (!ReplySize(words, kTextReplySize, &call->replySize, error)) return false;
    record->texts["source_file"] = Absolute(words.positionals[0], context);
    call->namedFiles.push_back(record->texts["source_file"]);
    process();
    return true;
  }
  if (name == "mail") {
    if (!Require(words, "from", error) || !Require(words, "to", error) ||
        !Require(words, "subject", error)) {
      return false;
    }
    call->command = 8;
    MailFields mail;
    mail.from = *words.Value("from");
    mail.to = *words.Value("to");
    if (const std::string* cc = words.Value("cc")) mail.cc = *cc;
    if (const std::string* bcc = words.Value("bcc")) mail.bcc = *bcc;
    mail.subject = *words.Value("subject");
    if (const std::string* body = words.Value("body-file")) {
      mail.bodyPath = Absolute(*body, context);
      call->namedFiles.push_back(mail.bodyPath);
    }
    // Goes to the list itself because Value would give only the last --attach.
    if (auto it = words.values.find(std::string_view("attach")); it != words.values.end()) {
      for (const std::string& attach : it->second) {
        MailAttachmentEntry entry;
        // "a.doc=/tmp/x1" gives the name "a.doc" and the path "/tmp/x1". Without '=', "docs/b.txt"
        // takes its name from the part after the last slash, "b.txt". A path that itself contains
        // '=' has to be written with a name in front, since the first '=' is the one that splits.
        const size_t eq = attach.find('=');
        entry.path = Absolute(eq == std::string::npos ? attach : attach.substr(eq + 1), context);
        entry.name = eq == std::string::npos ? entry.path.substr(entry.path.rfind('/') + 1)
                                             : attach.substr(0, eq);
        // Catches "=PATH" and "NAME=", and also a path ending in a slash given without a name,
        // which leaves nothing after the last slash.
        if (entry.name.empty() || entry.path.empty()) {
          *error = "--attach needs NAME=PATH or PATH";
          return false;
        }
        mail.attachments.push_back(entry);
        call->namedFiles.push_back(entry.path);
      }
    }
    // Length and count limits are checked in there, so its message goes to the user unchanged.
    Result<std::string> buffer = BuildMailRequest(mail);
    if (!buffer.ok()) {
      *error = buffer.status().message();
      return false;
    }
    call->second = std::move(*buffer);
    record->channelItemId = 23;
    record->texts["from_email"] = mail.from;
    record->texts["sendto_email"] = mail.to;
    if (!mail.cc.empty()) record->texts["copyto_email"] = mail.cc;
    if (!mail.bcc.empty()) record->texts["bindto_email"] = mail.bcc;
    record->texts["process_name"] = "outlook.exe";
    // Must come after the default process name above, or --process would have no effect on mail.
    process();
    return true;
  }
  // raw
  int64_t command = 0;
  // The range spans signed and unsigned 32-bit numbers, so a command can be typed in either form.
  // Masking to 32 bits brings both to one value: 4294967295 and -1 both become command -1.
  if (!ParseInteger(words.positionals[0], std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max(), &command)) {
    *error = "raw needs a command number (-2147483648 to 4294967295)";
    return false;
  }
  call->command = static_cast<int32_t>(static_cast<uint32_t>(command & 0xffffffff));
  // --json-file is the older spelling of --request-file.
  const std::string* request = words.Value("request");
  const std::string* requestFile = words.Value("request-file");
  const std::string* oldRequestFile = words.Value("json-file");
  // Each comparison counts as 0 or 1, so the sum is the number of sources given. None at all is
  // accepted and sends an empty first buffer.
  if ((request != nullptr) + (requestFile != nullptr) + (oldRequestFile != nullptr) > 1) {
    *error = "raw takes one of --request and --request-file";
    return false;
  }
  if (requestFile == nullptr) requestFile = oldRequestFile;
  if (request != nullptr) call->first = *request;
  if (requestFile != nullptr && !ReadWholeFile(*requestFile, &call->first, error, fileError)) {
    return false;
  }
  // Matters for --request, whose text has not been measured yet; a file was already held to the
  // same limit while being read.
  if (call->first.size() > kMaxBuffer) {
    *error = "--request is larger than the 64 MiB a call may carry";
    return false;
  }
  if (const std::string* second = words.Value("second-file")) {
    if (!ReadWholeFile(*second, &call->second, error, fileError)) return false;
  }
  call->oneway = words.Has("oneway");
  if (call->oneway) {
    // Has to be refused here: the oneway path returns before ReplySize would look at the option,
    // which would otherwise be dropped without a word.
    if (words.Has("reply-size")) {
      *error = "--oneway calls have no reply: drop --reply-size";
      return false;
    }
    call->replySize = 0;
    call->replyKind = ReplyKind::kNone;
    return true;
  }
  if (!ReplySize(words, kDecisionReplySize, &call->replySize, error)) return false;
  // The room asked for decides how the reply is read: anything above kDecisionReplySize is taken
  // as text, anything up to it, 0 included, as a decision.
  call->replyKind = call->replySize <= kDecisionReplySize ? ReplyKind::kDecision : ReplyKind::kText;
  return true;
}

}  // namespace

// *options is reset first, so nothing from an earlier parse remains. On failure it may be partly
// filled, and then only its fileError is meant to be read along with *error.
bool ParseCommandLine(const std::vector<std::string>& args, const CommandContext& context,
                      CgctlOptions* options, std::string* error) {
  *options = CgctlOptions();
  Words words;
  if (!Tokenize(args, &words, error)) return false;
  // Help and then version win over a missing command or a wrong argument count, but not over an
  // error from Tokenize, which has already returned.
  if (words.flags.count(std::string_view("help")) != 0) {
    options->help = true;
    return true;
  }
  if (words.flags.count(std::string_view("version")) != 0) {
    options->version = true;
    return true;
  }
  if (words.command == nullptr) {
    *error = "no command given";
    return false;
  }
  // --json takes no value, so in "raw 7 --json TEXT" the text lands as a second positional. This
  // test comes before the general count check to give a more useful message than "got 2".
  if (words.command->name == "raw" && words.positionals.size() == 2 &&
      words.flags.count(std::string_view("json")) != 0) {
    *error = "--json is the output switch; raw takes its request as --request TEXT";
    return false;
  }
  if (words.positionals.size() != words.command->positionals) {
    *error = std::string(words.command->name) + " takes " +
             std::to_string(words.command->positionals) + " argument(s), got " +
             std::to_string(words.positionals.size());
    return false;
  }

  // Global options.
  if (const std::string* socket = words.Value("socket")) options->socketPath = *socket;
  options->explain = words.flags.count(std::string_view("explain")) != 0;
  options->jsonOutput = words.flags.count(std::string_view("json-output")) != 0 ||
                        words.flags.count(std::string_view("json")) != 0;
  if (const std::string* uuid = words.Value("object-uuid")) {
    cg_wire_uuid parsed;
    // Parsed only to validate it; the options keep the text as typed.
    if (!cg_wire_parse_uuid(uuid->c_str(), uuid->size(), &parsed)) {
      *error = "--object-uuid is not a UUID: " + *uuid;
      return false;
    }
    options->objectUuid = *uuid;
  }
  if (const std::string* session = words.Value("session")) {
    int64_t value = 0;
    if (!ParseInteger(*session, 0, 0xFFFFFFFFll, &value)) {
      *error = "--session must be a session number";
      return false;
    }
    // Relies on --object-uuid having been stored just above, so these two blocks must keep their
    // order.
    if (!options->objectUuid.empty()) {
      *error = "--session and --object-uuid exclude each other";
      return false;
    }
    options->session = static_cast<uint32_t>(value);
  }
  if (const std::string* timeout = words.Value("timeout")) {
    int64_t value = 0;
    if (!ParseInteger(*timeout, 0, std::numeric_limits<int>::max(), &value)) {
      *error = "--timeout must be milliseconds (0: no limit)";
      return false;
    }
    options->timeoutMs = static_cast<int>(value);
  }

  RequestRecord record;
  record.eventTime = context.now;
  if (const std::string* eventTime = words.Value("event-time")) {
    int64_t value = 0;
    if (!ParseInteger(*eventTime, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), &value)) {
      *error = "--event-time must be seconds since 1970";
      return false;
    }
    record.eventTime = value;
  }
  // Runs after the global options, so a bad --timeout is reported before any file is read.
  if (!BuildCommand(words, context, &record, &options->call, &options->fileError, error)) {
    return false;
  }

  const std::string_view name = words.command->name;
  const bool buildsRecord = name != "policy" && name != "raw";
  // Returns before WriteRequestJson, which would overwrite the first buffer that policy or raw has
  // just filled. The record options are refused rather than ignored.
  if (!buildsRecord) {
    if (words.Has("channelitem") || words.Has("field") || words.Has("event-time")) {
      *error = std::string(name) +
               " sends its text as given: --channelitem, --event-time and "
               "--field do not apply";
      return false;
    }
    return true;
  }
  // Comes after BuildCommand so that the user's number replaces the one the command chose, such as
  // 31 for the client QQ or 23 for mail.
  if (const std::string* item = words.Value("channelitem")) {
    int64_t value = 0;
    if (!ParseInteger(*item, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), &value)) {
      *error = "--channelitem must be a 32-bit number";
      return false;
    }
    record.channelItemId = static_cast<int32_t>(value);
  }
  if (auto it = words.values.find(std::string_view("field")); it != words.values.end()) {
    // Applied last and in the order given, so a field replaces what the command or --process put
    // there, and the later of two equal names wins. Without '=' the whole text serves as the name
    // in the message.
    for (const std::string& field : it->second) {
      const size_t eq = field.find('=');
      const std::string fieldName = field.substr(0, eq);
      if (eq == std::string::npos || !IsRequestTextField(fieldName)) {
        *error = "--field needs NAME=VALUE with a text field of the request record, not '" +
                 fieldName + "'";
        return false;
      }
      record.texts[fieldName] = field.substr(eq + 1);
    }
  }
  if (!WriteRequestJson(record, &options->call.first)) {
    *error = "a text of the request is not valid UTF-8";
    return false;
  }
  return true;
}

// Written by hand, not derived from the tables, so a change to kCommands or kGlobalOptions has to
// be repeated here.
const char* UsageText() {
  return "usage: cgctl [OPTIONS] COMMAND [ARGS]\n"
         "       cgctl --version | --help\n"
         "commands:\n"
         "  policy FILE                                  load a policy (command 10001)\n"
         "  print (--file PATH | --text TEXT) [--title T] [--process NAME]\n"
         "  file-access PATH [--burn] [--process NAME]   commands 2 (3 with --burn)\n"
         "  im --client NAME --message TEXT [--process NAME]\n"
         "  dispatch PATH [--process NAME] [--reply-size N]\n"
         "  mail --from A --to B [--cc C] [--bcc D] --subject S [--body-file F]\n"
         "       [--attach NAME=PATH]...\n"
         "  raw COMMAND [--request TEXT | --request-file F] [--second-file F]\n"
         "      [--reply-size N] [--oneway]\n"
         "options (before or after the command):\n"
         "  --socket PATH        the host's socket (default: $CG_SOCKET, else the tree's\n"
         "                       runtime folder, var/run/dlphostdata.sock)\n"
         "  --object-uuid UUID   the object UUID to call\n"
         "  --session N          call the object UUID of session N (default: our own session)\n"
         "  --timeout MS         give up after MS milliseconds (default: wait)\n"
         "  --event-time T       \"event_time\" of the request (default: now)\n"
         "  --channelitem N      \"channelitem_id\" of the request\n"
         "  --field NAME=VALUE   another text field of the request\n"
         "  --json               print the answer as one JSON object, with \"scanned\"\n"
         "  -h, --help           this text;  --version  the version\n"
         "  --explain            then print why the host decided so: the explanation kept\n"
         "                       with the incident the call left in the spool\n"
         "answers: pass, block, unanswered, the reply text (dispatch), or sent\n"
         "exit status: 0 pass (or sent), 1 block (dispatch: a hit) or a named file cannot be\n"
         "read, 2 another decision, 3 unanswered, 4 usage, 5 host unreachable, 6 call refused\n"
         "by the host, 7 call failed\n";
}

}  // namespace cg::cgctl

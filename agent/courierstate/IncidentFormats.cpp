/*
 * Renders one spooled incident as compact JSON, an ECS document or a CEF line, and wraps such a
 * payload into a syslog message. FormatEntry masks the log text first and passes only the masked
 * copy on to ToEcs or ToCef, which read it through Record and add the entry's own data such as id,
 * source and time of receipt. A text that cannot be read yields a Record without fields, so the
 * output is still complete but holds little. SyslogMessage stands apart: it takes a finished
 * payload and derives its header from the entry itself.
 */
#include "IncidentFormats.h"

#include <unistd.h>

#include <ctime>
#include <vector>

#include "Masking.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace reportcourier {
namespace {

using rapidjson::Document;
using rapidjson::Value;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr const char* kEcsVersion = "8.11.0";

// The fields of an incident record by name.
class Record {
 public:
  // Indexes the record by field name. A text of another shape leaves the index empty, and every
  // getter then answers as if the field were absent.
  explicit Record(std::string_view text) {
    m_doc.Parse(text.data(), text.size());
    if (m_doc.HasParseError() || !m_doc.IsObject() || !m_doc.HasMember("fields") ||
        !m_doc["fields"].IsArray()) {
      return;
    }
    for (const auto& field : m_doc["fields"].GetArray()) {
      if (!field.IsObject() || !field.HasMember("name") || !field["name"].IsString()) continue;
      for (const auto& member : field.GetObject()) {
        const std::string_view key(member.name.GetString(), member.name.GetStringLength());
        // The value is the first member that is neither "name" nor "value_type", whatever its key:
        // {"name":"severity","value_type":"t","v":3} is stored as severity with 3. A field with
        // nothing else is not stored.
        if (key == "name" || key == "value_type") continue;
        m_fields.emplace_back(field["name"].GetString(), &member.value);
        break;
      }
    }
  }

  // A linear search in file order, so the first of two fields with the same name wins.
  const Value* Get(std::string_view name) const {
    for (const auto& [n, v] : m_fields) {
      if (n == name) return v;
    }
    return nullptr;
  }
  bool Has(std::string_view name) const { return Get(name) != nullptr; }
  std::string String(std::string_view name) const {
    const Value* v = Get(name);
    // A value of another type gives "" just like an absent field; use Has to tell them apart.
    return v != nullptr && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : "";
  }
  bool Integer(std::string_view name, int64_t* out) const {
    const Value* v = Get(name);
    // Only whole numbers that fit 64 bits pass; 3.0 and "3" do not. `out` is untouched on failure,
    // so callers set their default beforehand.
    if (v == nullptr || !v->IsInt64()) return false;
    *out = v->GetInt64();
    return true;
  }
  std::vector<std::string> Strings(std::string_view name) const {
    std::vector<std::string> out;
    const Value* v = Get(name);
    if (v == nullptr || !v->IsArray()) return out;
    for (const auto& item : v->GetArray()) {
      // Items of another type are left out, so the result can be shorter than the array.
      if (item.IsString()) out.emplace_back(item.GetString(), item.GetStringLength());
    }
    return out;
  }
  std::vector<int64_t> Integers(std::string_view name) const {
    std::vector<int64_t> out;
    const Value* v = Get(name);
    if (v == nullptr || !v->IsArray()) return out;
    for (const auto& item : v->GetArray()) {
      if (item.IsInt64()) out.push_back(item.GetInt64());
    }
    return out;
  }
  // A field whose string value is itself a JSON text ("source_ext", "details", ...).
  bool Nested(std::string_view name, Document* out) const {
    const std::string text = String(name);
    if (text.empty()) return false;
    // This form of Parse copies the strings into the document, so `text` may go away afterwards.
    // Success means any valid JSON, not necessarily an object or array; callers check the type
    // themselves.
    out->Parse(text.c_str(), text.size());
    return !out->HasParseError();
  }

 private:
  Document m_doc;
  // The pointers lead into m_doc, which must therefore not be parsed again or changed while this
  // index is in use.
  std::vector<std::pair<std::string, const Value*>> m_fields;
};

std::string IsoTime(int64_t seconds, int64_t nanos) {
  std::time_t t = std::time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[16];
  // Cuts to milliseconds without rounding: 987654321 ns gives ".987Z". The 'Z' is right because
  // the time was split with gmtime_r.
  std::snprintf(fraction, sizeof fraction, ".%03dZ", int((nanos / 1000000) % 1000));
  return std::string(text) + fraction;
}

// When the incident happened: "create_time" (ns), else the time the spool received it.
std::string EventTime(const Record& record, const SpoolEntry& entry, int64_t* epochMs = nullptr) {
  int64_t ns = 0;
  // A zero or negative time counts as missing.
  if (record.Integer("create_time", &ns) && ns > 0) {
    // From 1700000000123456789 ns this gives 1700000000123 ms, while the text uses 1700000000 s
    // and the remaining 123456789 ns.
    if (epochMs != nullptr) *epochMs = ns / 1000000;
    return IsoTime(ns / 1000000000, ns % 1000000000);
  }
  // The receipt time is in whole seconds, hence the factor and the zero fraction.
  if (epochMs != nullptr) *epochMs = entry.received * 1000;
  return IsoTime(entry.received, 0);
}

// This word drives the severities, the ECS type and the summary, so a new one must be added there
// too. A missing or unlisted flag counts as "audit", the mildest outcome.
std::string ActionOf(const Record& record) {
  int64_t flag = 0;
  if (!record.Integer("opt_flag", &flag)) return "audit";
  switch (flag) {
    case 3: return "block";
    case 4:
    case 6: return "confirm-block";
    case 5: return "confirm-pass";
    case 2: return "warn";
    default: return "audit";
  }
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

std::string ObjectString(const Value& object, const char* key) {
  // Accepting a non-object lets callers pass a document whose parsing failed or never happened.
  if (!object.IsObject()) return "";
  // FindMember is used because operator[] on an absent member trips an assertion in RapidJSON.
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsString()
             ? std::string(it->value.GetString(), it->value.GetStringLength())
             : "";
}

// `out` is written only when the answer is true.
bool ObjectInteger(const Value& object, const char* key, int64_t* out) {
  if (!object.IsObject()) return false;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return false;
  if (it->value.IsInt64()) {
    *out = it->value.GetInt64();
    return true;
  }
  return false;
}

void Str(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  // The length is passed along, so a NUL inside the value does not cut it; the writer does the
  // JSON escaping.
  w.String(value.c_str(), rapidjson::SizeType(value.size()));
}

// Leaves out the key as well, so the document has no empty members.
void StrIf(Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) Str(w, key, value);
}

void StrArray(Writer& w, const char* key, const std::vector<std::string>& values) {
  w.Key(key);
  w.StartArray();
  for (const std::string& v : values) w.String(v.c_str(), rapidjson::SizeType(v.size()));
  w.EndArray();
}

struct FileFacts {
  std::string path, name, md5;
  // -1 stands for an unknown size, because 0 is a real one; writers test for >= 0.
  int64_t size = -1;
};

// The paths decide how many files there are, and the other lists are matched to them by index.
// Paths and sizes are real arrays in the record, while names and MD5 sums arrive as strings that
// hold a JSON array and need a parse of their own.
std::vector<FileFacts> FilesOf(const Record& record) {
  std::vector<FileFacts> files;
  const std::vector<std::string> paths = record.Strings("file_postions");
  const std::vector<int64_t> sizes = record.Integers("file_sizes");
  Document names, md5s;
  const bool haveNames = record.Nested("file_names", &names) && names.IsArray();
  const bool haveMd5s = record.Nested("file_md5s", &md5s) && md5s.IsArray();
  for (size_t i = 0; i < paths.size(); ++i) {
    FileFacts f;
    f.path = paths[i];
    // The bound has to be tested before the access, since the list of names may be shorter than
    // that of the paths.
    if (haveNames && i < names.Size() && names[rapidjson::SizeType(i)].IsString()) {
      f.name = names[rapidjson::SizeType(i)].GetString();
    } else {
      // Falls back to the last part of the path: "/home/a/x.doc" gives "x.doc". Without a slash,
      // npos + 1 wraps to 0 and the whole path is taken.
      f.name = f.path.substr(f.path.find_last_of('/') + 1);
    }
    if (haveMd5s && i < md5s.Size() && md5s[rapidjson::SizeType(i)].IsString()) {
      f.md5 = md5s[rapidjson::SizeType(i)].GetString();
    }
    if (i < sizes.size()) f.size = sizes[i];
    files.push_back(std::move(f));
  }
  return files;
}

// A short text for people: "block: Rule A, Rule B".
std::string Summary(const Record& record) {
  const std::string rules = Join(record.Strings("matchrule_name"), ", ");
  std::string text = ActionOf(record);
  if (!rules.empty()) text += ": " + rules;
  const std::string reason = record.String("permit_reason");
  // With a reason the text reads "confirm-pass: Rule A (approved)"; without rules the colon is
  // dropped too.
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

void WriteNestedOrText(Writer& w, const char* key, const Record& record, const char* field) {
  Document nested;
  // A field holding JSON text becomes real structure in the output instead of an escaped string.
  // Other text is kept as a string, and an absent field writes nothing.
  if (record.Nested(field, &nested)) {
    w.Key(key);
    nested.Accept(w);
  } else if (record.Has(field)) {
    Str(w, key, record.String(field));
  }
}

// Escapes of CEF: '\' and '|' in the header, '\', '=' and line breaks in extension values.
std::string CefHeader(std::string_view text) {
  std::string out;
  for (char c : text) {
    // "a|b" becomes "a\|b"; a bare '|' would shift every header column after it.
    if (c == '\\' || c == '|') out += '\\';
    if (c == '\r' || c == '\n') {
      // A line break becomes a blank here, as the header has no escape for it.
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

std::string CefValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Pairs are separated by blanks, which values may contain too, so a reader finds the next pair
    // by its '='. An unescaped one inside a value would look like a new key. '|' needs no escape
    // here.
    if (c == '\\' || c == '=') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// RFC 5424 PARAM-VALUE: '"', '\' and ']' escaped.
std::string SdValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without this a quote would end the value early and leave the rest of the structured data
    // unreadable.
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// PRINTUSASCII without spaces, at most `limit` characters; "-" when empty.
std::string HeaderToken(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    // Works byte by byte, so "My Log" becomes "My_Log" and a two-byte UTF-8 letter becomes "__".
    out += (c > 32 && c < 127) ? c : '_';
  }
  // "-" is the RFC 5424 nil value; an empty token would shift the columns after it.
  return out.empty() ? "-" : out;
}

// In syslog a lower number is more severe, the reverse of the CEF scale below.
int SyslogSeverity(const std::string& action) {
  if (action == "block" || action == "confirm-block") return 4;  // warning
  if (action == "warn" || action == "confirm-pass") return 5;    // notice
  return 6;                                                      // informational
}

// CEF runs from 0 to 10 with 10 the most severe; what is left for the last line is "audit".
int CefSeverity(const std::string& action) {
  if (action == "block") return 8;
  if (action == "confirm-block") return 7;
  if (action == "confirm-pass" || action == "warn") return 5;
  return 3;
}

}  // namespace

const std::string& HostName() {
  // Determined once per process; a later change of the host name is not noticed.
  static const std::string name = [] {
    char buffer[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::string("-");
    // The syslog header allows no blanks and at most 255 characters here; the same cleaned name
    // goes into ECS and CEF, so the three formats agree.
    return HeaderToken(buffer, 255);
  }();
  return name;
}

std::string EventAction(std::string_view logText) { return ActionOf(Record(logText)); }

// The writer must see each key followed by exactly one value and each Start matched by its End, so
// optional groups write their key and both braces inside the same condition. Text is taken as
// already masked and nothing is hidden here.
std::string ToEcs(const SpoolEntry& entry, std::string_view maskedLog) {
  const Record record(maskedLog);
  const std::string action = ActionOf(record);
  const std::vector<FileFacts> files = FilesOf(record);
  Document source, dest;
  // The flags demand an object, because a nested text may also parse as a number or an array.
  const bool haveSource = record.Nested("source_ext", &source) && source.IsObject();
  const bool haveDest = record.Nested("dest_ext", &dest) && dest.IsObject();

  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  Str(w, "@timestamp", EventTime(record, entry));
  Str(w, "message", Summary(record));
  w.Key("ecs");
  w.StartObject();
  Str(w, "version", kEcsVersion);
  w.EndObject();

  w.Key("event");
  w.StartObject();
  Str(w, "kind", "alert");
  std::vector<std::string> categories{"intrusion_detection"};
  if (!files.empty()) categories.push_back("file");
  if (haveDest && (!ObjectString(dest, "sendto_email").empty() ||
                   !ObjectString(source, "from_email").empty())) {
    categories.push_back("email");
  }
  StrArray(w, "category", categories);
  // The event type follows the action: the two blocking ones are "denied", "audit" is "info", and
  // "warn" and "confirm-pass" count as "allowed".
  StrArray(w, "type",
           {action == "block" || action == "confirm-block" ? "denied"
            : action == "audit"                            ? "info"
                                                           : "allowed"});
  Str(w, "action", action);
  Str(w, "id", entry.id);
  int64_t severity = 0;
  // Written only when the record has it, so a missing severity is not mistaken for 0.
  if (record.Integer("severity", &severity)) {
    w.Key("severity");
    w.Int64(severity);
  }
  // This is the time of receipt, unlike "@timestamp", which prefers the time of the incident.
  Str(w, "created", IsoTime(entry.received, 0));
  Str(w, "module", "channelguard");
  Str(w, "dataset", "channelguard.incident");
  Str(w, "provider", entry.source);
  w.EndObject();

  const std::vector<std::string> rules = record.Strings("matchrule_name");
  if (!rules.empty()) {
    w.Key("rule");
    w.StartObject();
    Str(w, "name", Join(rules, ", "));
    w.EndObject();
  }
  if (const std::string user = record.String("login_account"); !user.empty()) {
    w.Key("user");
    w.StartObject();
    Str(w, "name", user);
    w.EndObject();
  }
  w.Key("host");
  w.StartObject();
  Str(w, "name", HostName());
  Str(w, "hostname", HostName());
  StrIf(w, "id", record.String("client_id"));
  w.EndObject();
  if (const std::string process = record.String("process_name"); !process.empty()) {
    w.Key("process");
    w.StartObject();
    Str(w, "name", process);
    w.EndObject();
  }
  if (!files.empty()) {
    // The ECS "file" group describes a single file, so it takes the first; the full list follows
    // under "channelguard".
    const FileFacts& f = files.front();
    w.Key("file");
    w.StartObject();
    Str(w, "path", f.path);
    Str(w, "name", f.name);
    if (f.size >= 0) {
      w.Key("size");
      w.Int64(f.size);
    }
    if (!f.md5.empty()) {
      w.Key("hash");
      w.StartObject();
      Str(w, "md5", f.md5);
      w.EndObject();
    }
    w.EndObject();
  }
  {
    const std::string ip = record.String("dest_ip");
    const std::string url = haveDest ? ObjectString(dest, "dest_url") : "";
    const std::string printer = haveDest ? ObjectString(dest, "printing_machine") : "";
    const std::string target = haveDest ? ObjectString(dest, "dest_file") : "";
    int64_t port = 0;
    const bool havePort = haveDest && ObjectInteger(dest, "dest_port", &port);
    // The most specific target known wins: the IP address, then the URL, the printer and last the
    // target file. A print job without an IP address or URL is thus listed under its printer.
    const std::string address = !ip.empty()        ? ip
                                : !url.empty()     ? url
                                : !printer.empty() ? printer
                                                   : target;
    // A port alone is enough to write the group; its address is then left out.
    if (!address.empty() || havePort) {
      w.Key("destination");
      w.StartObject();
      StrIf(w, "address", address);
      StrIf(w, "ip", ip);
      if (havePort) {
        w.Key("port");
        w.Int64(port);
      }
      w.EndObject();
    }
    if (!url.empty()) {
      w.Key("url");
      w.StartObject();
      Str(w, "full", url);
      w.EndObject();
    }
  }
  if ((haveSource && !ObjectString(source, "from_email").empty()) ||
      (haveDest && !ObjectString(dest, "sendto_email").empty())) {
    w.Key("email");
    w.StartObject();
    if (const std::string from = ObjectString(source, "from_email"); !from.empty()) {
      w.Key("from");
      w.StartObject();
      // ECS wants a list of addresses. The text goes in as one item and is not split, even when it
      // names several people.
      StrArray(w, "address", {from});
      w.EndObject();
    }
    if (const std::string to = haveDest ? ObjectString(dest, "sendto_email") : ""; !to.empty()) {
      w.Key("to");
      w.StartObject();
      StrArray(w, "address", {to});
      w.EndObject();
    }
    if (const std::string cc = haveDest ? ObjectString(dest, "copyto_email") : ""; !cc.empty()) {
      w.Key("cc");
      w.StartObject();
      StrArray(w, "address", {cc});
      w.EndObject();
    }
    w.EndObject();
  }
  w.Key("observer");
  w.StartObject();
  Str(w, "vendor", "ChannelGuard");
  Str(w, "product", "ChannelGuard");
  Str(w, "type", "dlp");
  Str(w, "hostname", HostName());
  w.EndObject();

  w.Key("channelguard");
  w.StartObject();
  Str(w, "incident_id", entry.id);
  Str(w, "log_type", entry.logType);
  Str(w, "source", entry.source);
  StrIf(w, "event_id", record.String("event_id"));
  // These numbers have no place of their own in ECS, so they keep the record's names; missing ones
  // are skipped instead of written as 0.
  for (const char* name : {"opt_flag", "channel_id", "channelitem_id", "asset_oid", "asset_id",
                           "severity_weight", "hit_number", "is_plus"}) {
    int64_t value = 0;
    if (record.Integer(name, &value)) {
      w.Key(name);
      w.Int64(value);
    }
  }
  StrIf(w, "severity_name", record.String("severity_name"));
  StrIf(w, "client_id", record.String("client_id"));
  StrIf(w, "permit_reason", record.String("permit_reason"));
  if (!rules.empty()) StrArray(w, "rules", rules);
  // A field that is present but holds no numbers still gives an empty array, which differs from
  // having no field.
  if (record.Has("matchrule_number")) {
    w.Key("rule_hits");
    w.StartArray();
    for (int64_t n : record.Integers("matchrule_number")) w.Int64(n);
    w.EndArray();
  }
  if (record.Has("matchrule_contents")) {
    w.Key("rule_contents");
    w.StartArray();
    for (const std::string& text : record.Strings("matchrule_contents")) {
      Document item;
      item.Parse(text.c_str(), text.size());
      // Each item is a JSON text of its own; one that does not parse is dropped, as accepting it
      // would write a stray null.
      if (!item.HasParseError()) item.Accept(w);
    }
    w.EndArray();
  }
  WriteNestedOrText(w, "details", record, "details");
  WriteNestedOrText(w, "source_ext", record, "source_ext");
  WriteNestedOrText(w, "dest_ext", record, "dest_ext");
  if (!files.empty()) {
    w.Key("files");
    w.StartArray();
    for (const FileFacts& f : files) {
      w.StartObject();
      Str(w, "path", f.path);
      Str(w, "name", f.name);
      StrIf(w, "md5", f.md5);
      if (f.size >= 0) {
        w.Key("size");
        w.Int64(f.size);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("documents");
  // Only the number of attached documents is reported, not their content.
  w.Uint64(entry.documents.size());
  w.EndObject();

  w.EndObject();
  // The size is passed to avoid a search for the terminator.
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string ToCef(const SpoolEntry& entry, std::string_view maskedLog) {
  const Record record(maskedLog);
  const std::string action = ActionOf(record);
  const std::vector<std::string> rules = record.Strings("matchrule_name");
  const std::vector<FileFacts> files = FilesOf(record);
  int64_t epochMs = 0;
  // Called for epochMs alone; the text it returns is not needed, because "rt" takes milliseconds.
  EventTime(record, entry, &epochMs);

  // The action serves as the event class and the rule names as the event name: a block by Rule A
  // starts with "CEF:0|ChannelGuard|ChannelGuard|1.0|block|Rule A|8|". Without rules the name is
  // "incident", so that column is never empty.
  std::string line = "CEF:0|ChannelGuard|ChannelGuard|1.0|" + CefHeader(action) + "|" +
                     CefHeader(rules.empty() ? std::string("incident") : Join(rules, ", ")) + "|" +
                     std::to_string(CefSeverity(action)) + "|";
  // Pairs are gathered unescaped and in output order; escaping and joining happen once, at the
  // end.
  std::vector<std::pair<std::string, std::string>> ext;
  ext.emplace_back("rt", std::to_string(epochMs));
  ext.emplace_back("act", action);
  ext.emplace_back("externalId", entry.id);
  ext.emplace_back("dvchost", HostName());
  ext.emplace_back("msg", Summary(record));
  if (std::string user = record.String("login_account"); !user.empty())
    ext.emplace_back("suser", user);
  if (std::string process = record.String("process_name"); !process.empty())
    ext.emplace_back("sproc", process);
  if (std::string ip = record.String("dest_ip"); !ip.empty()) ext.emplace_back("dst", ip);
  Document dest;
  if (record.Nested("dest_ext", &dest) && dest.IsObject()) {
    int64_t port = 0;
    if (ObjectInteger(dest, "dest_port", &port)) ext.emplace_back("dpt", std::to_string(port));
    if (std::string url = ObjectString(dest, "dest_url"); !url.empty())
      ext.emplace_back("request", url);
    if (std::string to = ObjectString(dest, "sendto_email"); !to.empty())
      ext.emplace_back("duser", to);
  }
  if (!files.empty()) {
    // CEF has room for one file, so only the first is named.
    ext.emplace_back("fname", files.front().name);
    ext.emplace_back("filePath", files.front().path);
    if (files.front().size >= 0) ext.emplace_back("fsize", std::to_string(files.front().size));
    if (!files.front().md5.empty()) ext.emplace_back("fileHash", files.front().md5);
  }
  // Custom fields explain themselves through a matching Label key, so the two must be added
  // together. The cs fields are written even when empty, the cn ones only when the record has the
  // number.
  ext.emplace_back("cs1Label", "rules");
  ext.emplace_back("cs1", Join(rules, ", "));
  ext.emplace_back("cs2Label", "severityName");
  ext.emplace_back("cs2", record.String("severity_name"));
  ext.emplace_back("cs3Label", "logType");
  ext.emplace_back("cs3", entry.logType);
  ext.emplace_back("cs4Label", "contexts");
  // The raw text of the field, since CEF cannot carry nested structure; CefValue escapes what is
  // special in it.
  ext.emplace_back("cs4", record.String("details"));
  ext.emplace_back("cs5Label", "ruleContents");
  ext.emplace_back("cs5", Join(record.Strings("matchrule_contents"), ","));
  // Reused by the three lookups below, each of which reads it only after its own success.
  int64_t number = 0;
  if (record.Integer("hit_number", &number)) {
    ext.emplace_back("cn1Label", "hits");
    ext.emplace_back("cn1", std::to_string(number));
  }
  if (record.Integer("severity", &number)) {
    ext.emplace_back("cn2Label", "severity");
    ext.emplace_back("cn2", std::to_string(number));
  }
  if (record.Integer("channel_id", &number)) {
    ext.emplace_back("cn3Label", "channel");
    ext.emplace_back("cn3", std::to_string(number));
  }
  bool first = true;
  for (const auto& [key, value] : ext) {
    if (!first) line += ' ';
    first = false;
    // Keys are fixed words from above and need no escaping; values come from the record and do.
    line += key + "=" + CefValue(value);
  }
  return line;
}

std::string FormatEntry(const SpoolEntry& entry, SinkFormat format, MaskMode mask) {
  // Masking comes before the choice of format, so no branch can write the unmasked text.
  const std::string masked = MaskLog(entry.logText, mask);
  switch (format) {
    case SinkFormat::kEcs: return ToEcs(entry, masked);
    case SinkFormat::kCef: return ToCef(entry, masked);
    case SinkFormat::kJson: break;
  }
  // The record compact; a text that is not JSON goes as it is, on one line.
  Document doc;
  doc.Parse(masked.c_str(), masked.size());
  if (doc.HasParseError()) {
    std::string line = masked;
    for (char& c : line) {
      // A blank replaces each break one for one, so the text keeps its length.
      if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
  }
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  // Parsing and writing again drops the layout between members, while breaks inside strings come
  // out as escapes, so the result is one line.
  doc.Accept(w);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SyslogMessage(const SpoolEntry& entry, std::string_view payload, int facility) {
  // Reads the entry's own log text, because the payload may be CEF or ECS, in which Record would
  // find no fields. Only the time, the action and the event id are taken from it.
  const Record record(entry.logText);
  const std::string action = ActionOf(record);
  // The RFC 5424 priority: facility 13 with a block is 13 * 8 + 4 = 108, so the message starts
  // with "<108>1 ".
  const int pri = facility * 8 + SyslogSeverity(action);
  // The order is fixed by the RFC: priority and version, time, host, application, process id,
  // message id, structured data, then the payload. Each column is separated by one blank, which is
  // why host and log type pass through HeaderToken.
  std::string message = "<" + std::to_string(pri) + ">1 " + EventTime(record, entry) + " " +
                        HostName() + " channelguard " + std::to_string(getpid()) + " " +
                        HeaderToken(entry.logType, 32) + " [channelguard@32473 incident_id=\"" +
                        SdValue(entry.id) + "\"";
  if (const std::string eventId = record.String("event_id"); !eventId.empty()) {
    message += " event_id=\"" + SdValue(eventId) + "\"";
  }
  message += " action=\"" + SdValue(action) + "\"] ";
  // The payload is added unchanged and without a length or final line break; framing is left to
  // the sender.
  message.append(payload.data(), payload.size());
  return message;
}

}  // namespace reportcourier

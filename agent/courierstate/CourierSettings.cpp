/*
 * Turns one section of the agent configuration into the list of sinks the courier delivers to,
 * along with its timing and size limits. Each sink is built only when its address key is filled
 * in, takes its format and mask through Choose, and joins the list only after its address has been
 * checked. Whatever is not understood ends up as text in `problems`, so reading never fails as a
 * whole. The sinks are added in the same order as AllSinkNames lists them.
 */
#include "CourierSettings.h"

#include "AgentTree.h"

namespace reportcourier {
namespace {

constexpr const char* kSection = "report";

// Absent and empty look the same to callers: both give "", which they treat as not configured.
std::string Value(const korbase::IniSections& ini, const char* key) {
  return korbase::IniValue(ini, kSection, key);
}

int64_t Number(const korbase::IniSections& ini, const char* key, int64_t fallback, int64_t min,
               int64_t max) {
  return korbase::IniNumber(ini, kSection, key, fallback, min, max);
}

// Names are matched exactly, in lower case; on failure `out` is left as it was.
bool ParseMask(const std::string& text, MaskMode* out) {
  if (text == "none") *out = MaskMode::kNone;
  else if (text == "partial") *out = MaskMode::kPartial;
  else if (text == "full") *out = MaskMode::kFull;
  else return false;
  return true;
}

bool ParseFormat(const std::string& text, SinkFormat* out) {
  if (text == "json") *out = SinkFormat::kJson;
  else if (text == "ecs") *out = SinkFormat::kEcs;
  else if (text == "cef") *out = SinkFormat::kCef;
  else return false;
  return true;
}

// "SCHEME://HOST:PORT" (HOST may be "[v6]"), nothing after the port. False for anything else.
bool ParseHostPort(const std::string& url, const std::string& scheme, std::string* host,
                   std::string* port) {
  const std::string prefix = scheme + "://";
  // A shorter url simply compares unequal, and the scheme must be in lower case.
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = url.substr(prefix.size());
  size_t colon = std::string::npos;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    // The ']' has to be followed directly by ':'. For "[::1]:601" the host becomes "::1", without
    // brackets, and the port "601".
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return false;
    *host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    *host = rest.substr(0, colon);
  }
  *port = rest.substr(colon + 1);
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range is checked.
  if (host->empty() || port->empty() || port->size() > 5) return false;
  for (char c : *host) {
    // Refusing these characters rules out a path, a query or a "user@" part in front of the host.
    if (c == '/' || c == '@' || c == '?' || c == '#' || c <= ' ') return false;
  }
  long number = 0;
  for (char c : *port) {
    // This also catches anything after the port: "514/" fails at the slash.
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // Port 0 and values such as 70000 are refused. Host and port may have been filled in by then, so
  // callers must use them only when the answer is true.
  return number > 0 && number < 65536;
}

// The sink's own key (e.g. "syslog_mask"), else the common one, else the default.
template <class T, class Parse>
void Choose(const korbase::IniSections& ini, const std::string& own, const char* common, T fallback,
            Parse parse, T* out, std::vector<std::string>* problems) {
  *out = fallback;
  // The first key with a value decides, even a bad one: with "syslog_mask = x" and "mask = full"
  // the result is the default, not full. The sink itself stays configured.
  for (const std::string& key : {own, std::string(common != nullptr ? common : "")}) {
    if (key.empty()) continue;
    const std::string text = Value(ini, key.c_str());
    if (text.empty()) continue;
    if (!parse(text, out)) {
      // A bad common key is noted once for each sink that consults it, so the same text can appear
      // several times.
      problems->push_back("[report] " + key + " is not understood; using the default");
      *out = fallback;
    }
    return;
  }
}

}  // namespace

const std::vector<std::string>& AllSinkNames() {
  // Built on the first call and kept for the life of the process, so the reference stays valid.
  static const std::vector<std::string> names{"upload", "syslog", "relp", "ecs_file"};
  return names;
}

// The pointer refers into `sinks`; it ends with this object and with any change to that vector.
// Null means the sink is not configured.
const SinkSettings* CourierSettings::Find(const std::string& name) const {
  for (const SinkSettings& sink : sinks) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

std::vector<std::string> CourierSettings::SinkNames() const {
  std::vector<std::string> names;
  for (const SinkSettings& sink : sinks) names.push_back(sink.name);
  return names;
}

const char* MaskName(MaskMode mode) {
  switch (mode) {
    case MaskMode::kNone: return "none";
    case MaskMode::kPartial: return "partial";
    case MaskMode::kFull: return "full";
  }
  // Reached only by a value outside the enumeration.
  return "none";
}

const char* FormatName(SinkFormat format) {
  switch (format) {
    case SinkFormat::kJson: return "json";
    case SinkFormat::kEcs: return "ecs";
    case SinkFormat::kCef: return "cef";
  }
  return "json";
}

CourierSettings ReadCourierSettings(const korbase::IniSections& ini) {
  CourierSettings s;
  // One timeout is read here and shared by the upload, syslog and RELP sinks; the ECS file keeps
  // the struct's default.
  const int64_t timeoutMs = Number(ini, "timeout_ms", 30000, 100, 3600000);
  s.retryInitialMs = Number(ini, "retry_initial_ms", 1000, 10, 3600000);
  s.retryMaxMs = Number(ini, "retry_max_ms", 300000, s.retryInitialMs, 86400000);
  s.rescanMs = Number(ini, "rescan_ms", 30000, 50, 86400000);
  s.maxSpoolEntries = Number(ini, "max_spool_entries", 100000, 1, 100000000);
  s.batchSize = Number(ini, "batch_size", 200, 1, 10000);
  const std::string caFile = Value(ini, "ca_file");
  const std::string tlsCa = Value(ini, "tls_ca_file");

  if (std::string url = Value(ini, "upload_url"); !url.empty()) {
    SinkSettings sink;
    sink.kind = SinkKind::kUpload;
    sink.name = "upload";
    sink.target = url;
    sink.caFile = caFile;
    sink.timeoutMs = timeoutMs;
    // No common key is passed, so a general "mask" does not change uploads.
    Choose(ini, "upload_mask", nullptr, MaskMode::kNone, ParseMask, &sink.mask, &s.problems);
    s.sinks.push_back(std::move(sink));  // the uploader itself refuses other kinds of address
  }
  if (std::string url = Value(ini, "syslog_url"); !url.empty()) {
    SinkSettings sink;
    sink.kind = SinkKind::kSyslog;
    sink.name = "syslog";
    sink.target = url;
    sink.tls = url.rfind("tls://", 0) == 0;
    // The TLS bundle has its own key and falls back to the one shared with the upload.
    sink.caFile = tlsCa.empty() ? caFile : tlsCa;
    sink.certFile = Value(ini, "tls_cert_file");
    sink.keyFile = Value(ini, "tls_key_file");
    sink.timeoutMs = timeoutMs;
    // Stays within 0 to 23, the facilities syslog knows, since it becomes part of the message
    // priority.
    sink.facility = int(Number(ini, "syslog_facility", 13, 0, 23));
    Choose(ini, "syslog_format", "format", SinkFormat::kJson, ParseFormat, &sink.format,
           &s.problems);
    Choose(ini, "syslog_mask", "mask", MaskMode::kPartial, ParseMask, &sink.mask, &s.problems);
    if (ParseHostPort(url, sink.tls ? "tls" : "tcp", &sink.host, &sink.port)) {
      s.sinks.push_back(std::move(sink));
    } else {
      s.problems.push_back("[report] syslog_url must be tcp://HOST:PORT or tls://HOST:PORT");
    }
  }
  if (std::string url = Value(ini, "relp_url"); !url.empty()) {
    SinkSettings sink;
    sink.kind = SinkKind::kRelp;
    sink.name = "relp";
    sink.target = url;
    sink.timeoutMs = timeoutMs;
    sink.facility = int(Number(ini, "syslog_facility", 13, 0, 23));
    Choose(ini, "relp_format", "format", SinkFormat::kJson, ParseFormat, &sink.format, &s.problems);
    Choose(ini, "relp_mask", "mask", MaskMode::kPartial, ParseMask, &sink.mask, &s.problems);
    if (ParseHostPort(url, "relp", &sink.host, &sink.port)) {
      s.sinks.push_back(std::move(sink));
    } else {
      s.problems.push_back("[report] relp_url must be relp://HOST:PORT");
    }
  }
  if (std::string path = Value(ini, "ecs_file"); !path.empty()) {
    SinkSettings sink;
    sink.kind = SinkKind::kEcsFile;
    sink.name = "ecs_file";
    sink.target = path;
    sink.format = SinkFormat::kEcs;
    // The lower limit is positive, so the conversion to unsigned cannot wrap.
    sink.maxFileBytes =
        uint64_t(Number(ini, "ecs_max_bytes", 100ll * 1024 * 1024, 4096, int64_t(1) << 40));
    sink.keepFiles = int(Number(ini, "ecs_keep", 5, 0, 100));
    Choose(ini, "ecs_mask", "mask", MaskMode::kPartial, ParseMask, &sink.mask, &s.problems);
    // The path is known not to be empty here, which path[0] and back() need; a final slash would
    // name a folder.
    if (path[0] == '/' && path.back() != '/') {
      s.sinks.push_back(std::move(sink));
    } else {
      s.problems.push_back("[report] ecs_file must be an absolute file path");
    }
  }
  return s;
}

}  // namespace reportcourier

// The courier's configuration: section [report] of DIR/conf/agent.conf, read when the courier is
// initialised and before every delivery pass, so a change reaches the next pass.
//
// Sinks (any number at once; each keeps its own position in the spool, and a log leaves the spool
// only when every configured sink has it):
//   upload_url  http(s) address that takes one multipart POST per log
//   syslog_url  tcp://HOST:PORT or tls://HOST:PORT: RFC 5424 messages, octet-counted
//   relp_url    relp://HOST:PORT: a log counts as delivered when the collector acknowledged it
//   ecs_file    absolute path of an NDJSON file of ECS documents, rotated by size
// Per sink: format (json|ecs|cef; syslog_format, relp_format) and mask (none|partial|full;
// upload_mask, syslog_mask, relp_mask, ecs_mask). `format` and `mask` are the defaults of the
// syslog and RELP sinks (and `mask` of the ECS file); the upload keeps the log as written unless
// upload_mask says otherwise.
//
// A value that cannot be used (an address of another kind, a relative ECS path, an unknown
// format) leaves that sink out and is reported in `problems`, never with the address itself (it
// may carry credentials).
#ifndef REPORTCOURIER_COURIERSETTINGS_H_
#define REPORTCOURIER_COURIERSETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "IniFile.h"

namespace reportcourier {

enum class MaskMode { kNone, kPartial, kFull };
enum class SinkFormat { kJson, kEcs, kCef };
enum class SinkKind { kUpload, kSyslog, kRelp, kEcsFile };

struct SinkSettings {
  SinkKind kind = SinkKind::kUpload;
  std::string name;    // "upload", "syslog", "relp", "ecs_file": its position's name in the spool
  std::string target;  // the address or the file as configured
  SinkFormat format = SinkFormat::kJson;
  MaskMode mask = MaskMode::kNone;
  std::string host;  // syslog and RELP
  std::string port;
  bool tls = false;               // syslog over TLS
  std::string caFile;             // https and TLS: certificate bundle; "" the system's
  std::string certFile, keyFile;  // TLS: optional client certificate and its key
  int64_t timeoutMs = 30000;
  uint64_t maxFileBytes = 100ull * 1024 * 1024;  // ECS file: rotated before it grows past this
  int keepFiles = 5;                             // ECS file: rotated files kept (PATH.1 ...)
  int facility = 13;                             // syslog facility (13: log audit)
};

struct CourierSettings {
  std::vector<SinkSettings> sinks;
  std::vector<std::string> problems;
  int64_t retryInitialMs = 1000;
  int64_t retryMaxMs = 300000;
  int64_t rescanMs = 30000;
  int64_t maxSpoolEntries = 100000;  // the spool refuses logs beyond this many
  int64_t batchSize = 200;           // logs per delivery of the syslog, RELP and ECS sinks

  const SinkSettings* Find(const std::string& name) const;
  std::vector<std::string> SinkNames() const;
};

// The names of every kind of sink, in the order the courier starts them.
const std::vector<std::string>& AllSinkNames();

CourierSettings ReadCourierSettings(const korbase::IniSections& ini);

const char* MaskName(MaskMode mode);
const char* FormatName(SinkFormat format);

}  // namespace reportcourier

#endif  // REPORTCOURIER_COURIERSETTINGS_H_

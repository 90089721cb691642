#include "Sinks.h"

namespace reportcourier {

std::unique_ptr<ISink> MakeSink(const SinkSettings& settings, const std::string& spoolFolder,
                                const std::atomic<bool>* stop) {
  switch (settings.kind) {
    case SinkKind::kUpload: return MakeHttpSink(settings, spoolFolder, stop);
    case SinkKind::kSyslog: return MakeSyslogSink(settings, stop);
    case SinkKind::kRelp: return MakeRelpSink(settings, stop);
    case SinkKind::kEcsFile: return MakeEcsFileSink(settings);
  }
  return nullptr;
}

}  // namespace reportcourier

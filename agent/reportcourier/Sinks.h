// The kinds of sink, listed in one place (MakeSink in Sinks.cpp picks one by its settings).
#ifndef REPORTCOURIER_SINKS_H_
#define REPORTCOURIER_SINKS_H_

#include "Sink.h"

namespace reportcourier {

std::unique_ptr<ISink> MakeHttpSink(const SinkSettings& settings, const std::string& spoolFolder,
                                    const std::atomic<bool>* stop);
std::unique_ptr<ISink> MakeSyslogSink(const SinkSettings& settings, const std::atomic<bool>* stop);
std::unique_ptr<ISink> MakeRelpSink(const SinkSettings& settings, const std::atomic<bool>* stop);
std::unique_ptr<ISink> MakeEcsFileSink(const SinkSettings& settings);

}  // namespace reportcourier

#endif  // REPORTCOURIER_SINKS_H_

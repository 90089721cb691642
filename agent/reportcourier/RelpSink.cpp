// RELP (relp://HOST:PORT) through librelp: a log counts as delivered only when the collector
// acknowledged it.
//
// librelp sends within a window and answers a send before its acknowledgement arrives, and it
// tells of no single acknowledgement. So a batch is one session: open, send every message, close.
// Closing waits until the collector has answered everything sent (RELP answers in order, the
// close last); a session that breaks or times out on the way is reported through the engine's
// error callback. Only a batch whose session closed without an error counts as delivered, whole;
// any other batch is sent again later, whole (the collector may then see some messages twice,
// always with the same incident id).
#include <stddef.h>  // librelp.h uses size_t without including it
// librelp.h declares C functions without saying so.
extern "C" {
#include <librelp.h>
}
#include <sys/socket.h>

#include <cstdarg>

#include "CourierLog.h"
#include "IncidentFormats.h"
#include "Sinks.h"

namespace reportcourier {
namespace {

// librelp calls its debug printer unconditionally; the courier wants none of it.
void NoDebug(char*, ...) {}

// Errors of a session: the engine calls back on the thread that drives the session.
thread_local std::string* t_sessionError = nullptr;

void OnError(void*, char* objinfo, char* message, relpRetVal code) {
  if (t_sessionError != nullptr && t_sessionError->empty()) {
    *t_sessionError = std::string(message != nullptr ? message : "error") + " (" +
                      (objinfo != nullptr ? objinfo : "") + ", " + std::to_string(code) + ")";
  }
}

void OnGenericError(char* objinfo, char* message, relpRetVal code) {
  OnError(nullptr, objinfo, message, code);
}

class CRelpSink : public BatchSink {
 public:
  CRelpSink(const SinkSettings& settings, const std::atomic<bool>* stop)
      : m_settings(settings), m_pStop(stop) {
    if (relpEngineConstruct(&m_engine) != RELP_RET_OK) {
      m_engine = nullptr;
      return;
    }
    relpEngineSetDbgprint(m_engine, &NoDebug);
    relpEngineSetEnableCmd(m_engine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                           eRelpCmdState_Required);
    relpEngineSetOnErr(m_engine, &OnError);
    relpEngineSetOnGenericErr(m_engine, &OnGenericError);
  }
  ~CRelpSink() override {
    if (m_engine != nullptr) relpEngineDestruct(&m_engine);
  }

  bool Connected() const override { return m_bConnected; }

 private:
  size_t DeliverBatch(const std::vector<SpoolEntry>& batch, std::string* why) override {
    if (m_engine == nullptr) {
      *why = "cannot set up RELP";
      return 0;
    }
    std::string error;
    t_sessionError = &error;
    relpClt_t* client = nullptr;
    bool sent = false;
    if (relpEngineCltConstruct(m_engine, &client) == RELP_RET_OK) {
      const unsigned seconds = unsigned(std::max<int64_t>(1, (m_settings.timeoutMs + 999) / 1000));
      relpCltSetTimeout(client, seconds);
      relpCltSetConnTimeout(client, int(seconds));
      relpCltSetWindowSize(client, 128);
      relpRetVal rc =
          relpCltConnect(client, AF_UNSPEC, Text(m_settings.port), Text(m_settings.host));
      if (rc != RELP_RET_OK) {
        if (error.empty()) error = "cannot connect to the collector (" + std::to_string(rc) + ")";
      } else {
        m_bConnected = true;
        sent = true;
        for (const SpoolEntry& entry : batch) {
          if (m_pStop->load()) {
            sent = false;
            if (error.empty()) error = "stopped";
            break;
          }
          std::string message = SyslogMessage(
              entry, FormatEntry(entry, m_settings.format, m_settings.mask), m_settings.facility);
          rc = relpCltSendSyslog(client, reinterpret_cast<unsigned char*>(message.data()),
                                 message.size());
          if (rc != RELP_RET_OK) {
            sent = false;
            if (error.empty())
              error = "the collector did not take a message (" + std::to_string(rc) + ")";
            break;
          }
        }
      }
      // Closing waits for the collector's answers; a failure there lands in `error`.
      relpEngineCltDestruct(m_engine, &client);
    } else {
      error = "cannot set up a RELP session";
    }
    t_sessionError = nullptr;
    if (!sent || !error.empty()) {
      m_bConnected = false;
      *why = error.empty() ? std::string("not acknowledged") : error;
      return 0;
    }
    return batch.size();
  }

  static unsigned char* Text(const std::string& text) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str()));
  }

  SinkSettings m_settings;
  const std::atomic<bool>* m_pStop;
  relpEngine_t* m_engine = nullptr;
  bool m_bConnected = false;
};

}  // namespace

std::unique_ptr<ISink> MakeRelpSink(const SinkSettings& settings, const std::atomic<bool>* stop) {
  return std::make_unique<CRelpSink>(settings, stop);
}

}  // namespace reportcourier

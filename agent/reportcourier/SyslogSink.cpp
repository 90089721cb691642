// Syslog over TCP (tcp://HOST:PORT) or TLS (tls://HOST:PORT): RFC 5424 messages with octet-counting
// framing (RFC 6587 section 3.4.1, RFC 5425: "LENGTH SP MESSAGE"), the connection kept open from
// one batch to the next.
//
// TLS is OpenSSL's, version 1.2 or later, with the collector's certificate verified against
// tls_ca_file (or ca_file, or the system's bundle) and its name checked against HOST (an IP
// address against the certificate's IP addresses); tls_cert_file and tls_key_file give a client
// certificate where the collector asks for one. A collector that fails verification gets nothing.
//
// Syslog has no acknowledgement: a message counts as delivered once it is written whole to the
// connection. What a collector that dies had not read yet is lost on this road (RELP is the one
// that loses nothing).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "CourierLog.h"
#include "IncidentFormats.h"
#include "Sinks.h"

namespace reportcourier {
namespace {

std::string SslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::strerror(errno);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Connects to host:port within `timeoutMs`; answers the socket (blocking, with send and receive
// timeouts) or -1 with a reason.
int ConnectTcp(const std::string& host, const std::string& port, int64_t timeoutMs,
               std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *why = std::string("cannot resolve the collector: ") + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      bool ok = false;
      if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        ok = poll(&p, 1, int(timeoutMs)) == 1 &&
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        if (!ok) errno = error != 0 ? error : ETIMEDOUT;
      }
      if (!ok) {
        *why = std::string("cannot connect to the collector: ") + std::strerror(errno);
        close(fd);
        fd = -1;
        continue;
      }
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{time_t(timeoutMs / 1000), suseconds_t((timeoutMs % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  return fd;
}

namespace {

class CSyslogSink : public BatchSink {
 public:
  CSyslogSink(const SinkSettings& settings, const std::atomic<bool>* stop)
      : m_settings(settings), m_pStop(stop) {}
  ~CSyslogSink() override { Disconnect(); }

  bool Connected() const override { return m_fd >= 0; }

 private:
  size_t DeliverBatch(const std::vector<SpoolEntry>& batch, std::string* why) override {
    if (m_fd >= 0 && PeerClosed()) Disconnect();
    if (m_fd < 0 && !Connect(why)) return 0;
    size_t done = 0;
    for (const SpoolEntry& entry : batch) {
      if (m_pStop->load()) break;
      const std::string message = SyslogMessage(
          entry, FormatEntry(entry, m_settings.format, m_settings.mask), m_settings.facility);
      const std::string frame = std::to_string(message.size()) + " " + message;
      if (!Write(frame, why)) {
        Disconnect();
        break;
      }
      ++done;
    }
    return done;
  }

  bool Connect(std::string* why) {
    m_fd = ConnectTcp(m_settings.host, m_settings.port, m_settings.timeoutMs, why);
    if (m_fd < 0) return false;
    if (!m_settings.tls) return true;
    if (!StartTls(why)) {
      Disconnect();
      return false;
    }
    return true;
  }

  bool StartTls(std::string* why) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (m_ctx == nullptr) {
      *why = "cannot set up TLS: " + SslError();
      return false;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    const bool caLoaded =
        m_settings.caFile.empty()
            ? SSL_CTX_set_default_verify_paths(m_ctx) == 1
            : SSL_CTX_load_verify_locations(m_ctx, m_settings.caFile.c_str(), nullptr) == 1;
    if (!caLoaded) {
      *why = "cannot read the certificate bundle: " + SslError();
      return false;
    }
    if (!m_settings.certFile.empty()) {
      if (SSL_CTX_use_certificate_chain_file(m_ctx, m_settings.certFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(
              m_ctx,
              (m_settings.keyFile.empty() ? m_settings.certFile : m_settings.keyFile).c_str(),
              SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_check_private_key(m_ctx) != 1) {
        *why = "cannot use the client certificate: " + SslError();
        return false;
      }
    }
    m_ssl = SSL_new(m_ctx);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) {
      *why = "cannot set up TLS: " + SslError();
      return false;
    }
    if (IsIpAddress(m_settings.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_settings.host.c_str());
    } else {
      SSL_set_tlsext_host_name(m_ssl, m_settings.host.c_str());
      SSL_set1_host(m_ssl, m_settings.host.c_str());
    }
    if (SSL_connect(m_ssl) != 1) {
      const long verify = SSL_get_verify_result(m_ssl);
      *why = verify != X509_V_OK ? std::string("the collector's certificate is not trusted: ") +
                                       X509_verify_cert_error_string(verify)
                                 : "TLS handshake failed: " + SslError();
      return false;
    }
    return true;
  }

  // A collector that closed its end (or reset it) is seen before the next write, so a batch is
  // not written into a connection that is already gone.
  bool PeerClosed() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
    char byte;
    ssize_t n = recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  bool Write(const std::string& frame, std::string* why) {
    size_t done = 0;
    while (done < frame.size()) {
      ssize_t n = 0;
      if (m_ssl != nullptr) {
        n = SSL_write(m_ssl, frame.data() + done,
                      int(std::min<size_t>(frame.size() - done, 1 << 30)));
        if (n <= 0) {
          *why = "cannot write to the collector: " + SslError();
          return false;
        }
      } else {
        n = send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          *why = std::string("cannot write to the collector: ") + std::strerror(errno);
          return false;
        }
      }
      done += size_t(n);
    }
    return true;
  }

  void Disconnect() {
    if (m_ssl != nullptr) {
      SSL_free(m_ssl);
      m_ssl = nullptr;
    }
    if (m_ctx != nullptr) {
      SSL_CTX_free(m_ctx);
      m_ctx = nullptr;
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  SinkSettings m_settings;
  const std::atomic<bool>* m_pStop;
  int m_fd = -1;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
};

}  // namespace

std::unique_ptr<ISink> MakeSyslogSink(const SinkSettings& settings, const std::atomic<bool>* stop) {
  return std::make_unique<CSyslogSink>(settings, stop);
}

}  // namespace reportcourier

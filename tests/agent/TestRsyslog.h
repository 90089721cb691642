// A private rsyslogd for the courier's tests: started by the test in its own folder with its own
// configuration, listening on 127.0.0.1 only, on ports that were free when the test looked, and
// writing each input's messages (raw, one per line) to a file of its own. Stopped (SIGKILL when
// asked, as a crash) by the test.
//
// Inputs: imtcp plain (Port(kTcp)), imtcp over TLS (Port(kTls); when the test CA is given),
// imrelp (Port(kRelp)). The main queue and the actions run direct, and omfile writes at the end
// of each message, so a message that rsyslog acknowledged over RELP is in the file even if rsyslog
// is killed the next moment.
#ifndef CG_TESTS_AGENT_TESTRSYSLOG_H_
#define CG_TESTS_AGENT_TESTRSYSLOG_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil/TempDir.h"

namespace cg::testing {

// A port on 127.0.0.1 that nobody listened on a moment ago.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

inline bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Runs a command line through the shell; answers whether it ended with status 0.
inline bool Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A test CA made with openssl at test time, a server certificate for 127.0.0.1 and a client
// certificate, all below `dir`.
struct TestCa {
  std::string ca, serverCert, serverKey, clientCert, clientKey, otherCa;
  bool ok = false;

  explicit TestCa(const std::string& dir) {
    ca = dir + "/ca.pem";
    serverCert = dir + "/server.pem";
    serverKey = dir + "/server.key";
    clientCert = dir + "/client.pem";
    clientKey = dir + "/client.key";
    otherCa = dir + "/other-ca.pem";
    const std::string d = "'" + dir + "'";
    const std::string q = " >/dev/null 2>&1";
    ok = Shell("cd " + d +
               " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-keyout ca.key -out ca.pem -days 2 -subj /CN=cg-test-ca" +
               q) &&
         Shell("cd " + d +
               " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=cg-other-ca" +
               q) &&
         Sign(d, "server", "/CN=127.0.0.1",
              "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth") &&
         Sign(d, "client", "/CN=cg-test-endpoint", "extendedKeyUsage=clientAuth");
  }

 private:
  static bool Sign(const std::string& d, const std::string& name, const std::string& subject,
                   const std::string& extensions) {
    std::ofstream(d.substr(1, d.size() - 2) + "/" + name + ".ext") << extensions << "\n";
    const std::string q = " >/dev/null 2>&1";
    return Shell(
               "cd " + d +
               " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
               name + ".key -out " + name + ".csr -subj " + subject + q) &&
           Shell("cd " + d + " && openssl x509 -req -in " + name +
                 ".csr -CA ca.pem -CAkey ca.key "
                 "-CAcreateserial -days 2 -out " +
                 name + ".pem -extfile " + name + ".ext" + q);
  }
};

// Splits an RFC 5424 message of the courier (as TestRsyslog writes it) into its incident id (of
// the structured data) and its payload; false for a message of another form.
inline bool SplitCourierMessage(const std::string& message, std::string* id, std::string* payload) {
  static const std::regex form(
      "^<[0-9]+>1 [0-9T:.-]+Z \\S+ channelguard [0-9]+ data_leakage_prevent "
      "\\[channelguard@32473 incident_id=\"([0-9TZa-f-]+)\"[^\\]]*\\] (.*)$");
  std::smatch m;
  if (!std::regex_match(message, m, form)) return false;
  *id = m[1];
  *payload = m[2];
  return true;
}

class TestRsyslog {
 public:
  enum Input { kTcp, kTls, kRelp };

  // `ca` (may be null) enables the TLS input; `clientCerts` makes it ask for a client certificate
  // signed by the CA.
  explicit TestRsyslog(const TestCa* ca = nullptr, bool clientCerts = false) {
    m_ports[kTcp] = FreePort();
    m_ports[kTls] = FreePort();
    m_ports[kRelp] = FreePort();
    std::filesystem::create_directories(m_dir.Sub("work"));
    std::ostringstream conf;
    conf << "global(workDirectory=\"" << m_dir.Sub("work") << "\" net.enableDNS=\"off\"";
    if (ca != nullptr) {
      conf << " defaultNetstreamDriverCAFile=\"" << ca->ca << "\" defaultNetstreamDriverCertFile=\""
           << ca->serverCert << "\" defaultNetstreamDriverKeyFile=\"" << ca->serverKey << "\"";
    }
    conf << ")\n"
         << "main_queue(queue.type=\"Direct\")\n"
         << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
         << "module(load=\"imtcp\")\n"
         << "module(load=\"imrelp\")\n";
    for (int input : {kTcp, kTls, kRelp}) {
      if (input == kTls && ca == nullptr) continue;
      const char* name = Name(Input(input));
      conf << "ruleset(name=\"" << name << "\" queue.type=\"Direct\") {\n"
           << "  action(type=\"omfile\" file=\"" << File(Input(input)) << "\" template=\"raw\" "
           << "flushOnTXEnd=\"on\" asyncWriting=\"off\")\n}\n";
    }
    conf << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << m_ports[kTcp]
         << "\" ruleset=\"tcp\")\n";
    if (ca != nullptr) {
      conf
          << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << m_ports[kTls]
          << "\" ruleset=\"tls\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\""
          << (clientCerts ? "x509/certvalid" : "anon") << "\")\n";
    }
    conf << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << m_ports[kRelp]
         << "\" ruleset=\"relp\""
         << " maxDataSize=\"1m\")\n";
    m_conf = m_dir.Write("rsyslog.conf", conf.str());
    m_hasTls = ca != nullptr;
    Start();
  }
  ~TestRsyslog() { Kill(); }

  // Starts rsyslogd (again) and waits until its inputs listen; false when it does not come up.
  bool Start() {
    m_pid = fork();
    if (m_pid == 0) {
      std::string log = m_dir.Sub("rsyslogd.out");
      FILE* out = std::freopen(log.c_str(), "a", stdout);
      FILE* err = std::freopen(log.c_str(), "a", stderr);
      (void)out;
      (void)err;
      execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", m_conf.c_str(), "-i",
            m_dir.Sub("rsyslogd.pid").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Listening(m_ports[kTcp]) && Listening(m_ports[kRelp]) &&
          (!m_hasTls || Listening(m_ports[kTls]))) {
        m_up = true;
        return true;
      }
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Ends rsyslogd at once (SIGKILL), as a crash.
  void Kill() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      kill(m_pid, SIGCONT);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    m_up = false;
  }

  // Stops rsyslogd without ending it (SIGSTOP): connections stay open, nothing is answered.
  void Pause() {
    if (m_pid > 0) kill(m_pid, SIGSTOP);
  }
  void Resume() {
    if (m_pid > 0) kill(m_pid, SIGCONT);
  }

  bool Up() const { return m_up; }
  int Port(Input input) const { return m_ports[input]; }
  std::string Url(Input input) const {
    return std::string(input == kTcp   ? "tcp"
                       : input == kTls ? "tls"
                                       : "relp") +
           "://127.0.0.1:" + std::to_string(m_ports[input]);
  }
  std::string File(Input input) const { return m_dir.Sub(std::string(Name(input)) + ".log"); }
  // The messages received on `input`, one per element.
  std::vector<std::string> Messages(Input input) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(File(input)));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  std::string Output() const { return ReadFile(m_dir.Sub("rsyslogd.out")); }

 private:
  static const char* Name(Input input) {
    return input == kTcp ? "tcp" : input == kTls ? "tls" : "relp";
  }

  TempDir m_dir;
  std::string m_conf;
  int m_ports[3] = {0, 0, 0};
  bool m_hasTls = false;
  bool m_up = false;
  pid_t m_pid = -1;
};

}  // namespace cg::testing

#endif  // CG_TESTS_AGENT_TESTRSYSLOG_H_

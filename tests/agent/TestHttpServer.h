// A small HTTP/1.1 server on 127.0.0.1 for the courier's tests: it reads each request whole
// (Content-Length or chunked body), keeps it, and answers the next status of its script (200 when
// the script is empty), or holds the connection without an answer while it is stalled.
#ifndef CG_TESTS_AGENT_TESTHTTPSERVER_H_
#define CG_TESTS_AGENT_TESTHTTPSERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cg::testing {

// One thread accepts and serves connections in turn, so a client that keeps its connection open
// holds back the next one until it closes. The script, the stall flag and the kept requests are
// shared with the test under m_mutex.
class TestHttpServer {
 public:
  TestHttpServer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back for Url() and Port().
    address.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listen, 16);
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~TestHttpServer() {
    m_stop = true;
    m_changed.notify_all();
    m_thread.join();
    // Closed only after the join, because the thread polls this descriptor until it ends.
    close(m_listen);
  }

  std::string Url(const std::string& path = "/incidents") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }
  int Port() const { return m_port; }

  // Replaces whatever is left of an earlier script. After Script({500, 503}) the next two requests
  // get 500 and 503, later ones 200.
  void Script(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.assign(statuses.begin(), statuses.end());
  }
  void Stall(bool on) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stalled = on;
    }
    m_changed.notify_all();
  }

  struct Request {
    std::string head;
    std::string body;
    int status = 0;  // what was answered; 0 while stalled
  };
  // Answers a copy, which the test can inspect while the thread goes on adding requests.
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& r : m_requests) n += r.status >= 200 && r.status < 300;
    return n;
  }
  // Requests received (answered or not).
  size_t Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
  }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      // The 50 ms limit makes the loop look at m_stop again even when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Serve(client);
      close(client);
    }
  }

  // Reads until `want` bytes are buffered or the peer goes; false when it went.
  bool Fill(int client, std::string* buffer, size_t want) {
    char chunk[65536];
    while (buffer->size() < want && !m_stop) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer->append(chunk, size_t(n));
    }
    // The loop also ends on m_stop, so the size decides whether the bytes are really there.
    return buffer->size() >= want;
  }

  void Serve(int client) {
    for (;;) {  // one connection may carry several requests
      std::string buffer;
      size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Asking for one byte more than is buffered means "whatever comes next"; the search then
        // runs again.
        if (!Fill(client, &buffer, buffer.size() + 1)) return;
      }
      Request request;
      request.head = buffer.substr(0, headEnd);
      // A read may go past the head, so the body starts with what is already buffered.
      std::string rest = buffer.substr(headEnd + 4);
      std::string lower = request.head;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      size_t cl = lower.find("content-length:");
      if (cl != std::string::npos) {
        // 15 is the length of "content-length:"; strtoul skips the blank after it and stops at the
        // line's end.
        size_t length = std::strtoul(lower.c_str() + cl + 15, nullptr, 10);
        if (!Fill(client, &rest, length)) return;
        request.body = rest.substr(0, length);
      } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        for (;;) {
          size_t lineEnd;
          while ((lineEnd = rest.find("\r\n")) == std::string::npos) {
            if (!Fill(client, &rest, rest.size() + 1)) return;
          }
          size_t size = std::strtoul(rest.c_str(), nullptr, 16);
          // Waits for the size line, its CRLF, the data and the data's CRLF. For "5\r\nhello\r\n"
          // lineEnd is 1 and size 5, so 10 bytes are needed, the data starts at offset 3 and all
          // 10 are erased.
          if (!Fill(client, &rest, lineEnd + 2 + size + 2)) return;
          request.body += rest.substr(lineEnd + 2, size);
          rest.erase(0, lineEnd + 2 + size + 2);
          if (size == 0) break;
        }
      }
      size_t index;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept before the stall wait, so that Received() counts a request that is still held, with
        // status 0.
        m_requests.push_back(request);
        index = m_requests.size() - 1;
      }
      int status = 200;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait releases m_mutex, so the test can still call Script() or Stall(). The script is
        // read afterwards, so a change made during the stall applies to the held request.
        m_changed.wait(lock, [this] { return !m_stalled || m_stop; });
        if (m_stop) return;
        if (!m_script.empty()) {
          status = m_script.front();
          m_script.pop_front();
        }
        // Set before the send, so Accepted() may count a request whose client has not read the
        // answer yet.
        m_requests[index].status = status;
      }
      std::string answer =
          "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\n\r\nok";
      // MSG_NOSIGNAL turns a vanished client into an error here instead of a SIGPIPE that would
      // end the test process.
      if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) return;
    }
  }

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stalled = false;
  std::deque<int> m_script;
  std::vector<Request> m_requests;
  std::thread m_thread;
};

}  // namespace cg::testing

#endif  // CG_TESTS_AGENT_TESTHTTPSERVER_H_

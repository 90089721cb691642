#include "host/rpc/RpcFrameReader.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace cg::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInitialBuffer = 64 * 1024;
// A connection keeps at most this much buffer between calls; a bigger one was for one big call.
constexpr size_t kRetainedBuffer = 1024 * 1024;

int PollTimeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 0x7fffffff));
}

}  // namespace

RpcFrameReader::RpcFrameReader(int fd, const cg_wire_limits& limits,
                               std::chrono::milliseconds idleTimeout,
                               std::chrono::milliseconds frameTimeout)
    : m_fd(fd), m_limits(limits), m_idleTimeout(idleTimeout), m_frameTimeout(frameTimeout) {}

RpcFrameReader::Fill RpcFrameReader::Ensure(size_t needed, Clock::time_point deadline) {
  while (m_end - m_begin < needed) {
    if (m_buffer.size() - m_begin < needed) {
      // Move what is buffered to the front, then grow step by step as bytes arrive (at most
      // doubling), so a header that claims a huge body costs no memory it did not send.
      if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
      }
      // Grow only a full buffer, so memory stays within twice the bytes received.
      if (m_buffer.size() < needed && m_end == m_buffer.size()) {
        size_t grown = std::max(kInitialBuffer, m_buffer.size() * 2);
        m_buffer.resize(std::min(needed, grown));
      }
    }
    ssize_t got = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, MSG_DONTWAIT);
    if (got > 0) {
      m_end += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return Fill::kEof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fill::kError;
    pollfd p{m_fd, POLLIN, 0};
    int timeout = PollTimeout(deadline);
    if (timeout == 0) return Fill::kTimeout;
    int n = ::poll(&p, 1, timeout);
    if (n == 0) return Fill::kTimeout;
    if (n < 0 && errno != EINTR) return Fill::kError;
  }
  return Fill::kOk;
}

RpcFrameReader::Result RpcFrameReader::Next() {
  m_frameSize = 0;
  m_headerStatus = 0;
  std::memset(&m_header, 0, sizeof(m_header));

  // The first byte may take up to the idle timeout; the rest of the frame the frame timeout.
  Fill fill = Ensure(1, Clock::now() + m_idleTimeout);
  if (fill == Fill::kEof) return Result::kClosed;
  if (fill == Fill::kTimeout) return Result::kIdle;
  if (fill == Fill::kError) return Result::kError;
  const Clock::time_point deadline = Clock::now() + m_frameTimeout;

  fill = Ensure(CG_WIRE_REQUEST_HEADER_SIZE, deadline);
  if (fill == Fill::kEof) return Result::kTruncated;
  if (fill == Fill::kTimeout) return Result::kTooSlow;
  if (fill == Fill::kError) return Result::kError;

  m_headerStatus = cg_wire_parse_request_header(m_buffer.data() + m_begin, m_end - m_begin,
                                                &m_limits, &m_header);
  if (m_headerStatus == CG_RPC_S_PROTOCOL_ERROR) return Result::kBadHeader;

  // Other refusals (unknown interface or procedure) still come with a well-formed length: the
  // body is read so that the connection stays in step.
  const size_t frameSize = CG_WIRE_REQUEST_HEADER_SIZE + size_t{m_header.body_length};
  fill = Ensure(frameSize, deadline);
  if (fill == Fill::kEof) return Result::kTruncated;
  if (fill == Fill::kTimeout) return Result::kTooSlow;
  if (fill == Fill::kError) return Result::kError;
  m_frameSize = frameSize;
  return Result::kFrame;
}

void RpcFrameReader::Consume() {
  m_begin += m_frameSize;
  m_frameSize = 0;
  if (m_begin == m_end) {
    m_begin = m_end = 0;
    if (m_buffer.size() > kRetainedBuffer) {
      m_buffer.resize(kInitialBuffer);
      m_buffer.shrink_to_fit();
    }
  }
}

}  // namespace cg::host

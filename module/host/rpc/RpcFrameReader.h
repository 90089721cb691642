// Reads request frames from one connected socket, within the server's limits.
//
// The header comes first and is checked before any body byte is read, so a bad or oversized frame
// costs nothing; body memory grows with the bytes that actually arrive, never with what a header
// claims. Waits are bounded: the idle timeout until the first byte of a frame, the frame timeout
// from that byte to the frame's last one (a caller that trickles bytes is cut off).
#ifndef CG_HOST_RPC_RPCFRAMEREADER_H_
#define CG_HOST_RPC_RPCFRAMEREADER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rpcclient/cg_rpc_wire.h"

namespace cg::host {

class RpcFrameReader {
 public:
  enum class Result {
    kFrame,      // frame() holds one whole frame whose header passed the protocol checks
    kBadHeader,  // the header is malformed: header() has what could be read; close after replying
    kClosed,     // the peer closed (or the server shut the connection) between frames
    kTruncated,  // the peer closed in the middle of a frame
    kIdle,       // no frame began within the idle timeout
    kTooSlow,    // a frame began but did not complete within the frame timeout
    kError,      // a socket error
  };

  RpcFrameReader(int fd, const cg_wire_limits& limits, std::chrono::milliseconds idleTimeout,
                 std::chrono::milliseconds frameTimeout);

  // Reads the next frame. REQUIRES: the previous frame was released with Consume().
  Result Next();

  // The frame of the last kFrame result (mutable: the reply prefill inside it is the reply buffer
  // handed to the handler). Valid until Consume().
  uint8_t* frame() { return m_buffer.data() + m_begin; }
  size_t frameSize() const { return m_frameSize; }
  // The header of the last kFrame or kBadHeader result, and its header status.
  const cg_wire_request_header& header() const { return m_header; }
  uint32_t headerStatus() const { return m_headerStatus; }

  void Consume();

 private:
  enum class Fill { kOk, kEof, kTimeout, kError };
  // Makes at least `needed` bytes available from m_begin, waiting until `deadline`.
  Fill Ensure(size_t needed, std::chrono::steady_clock::time_point deadline);

  int m_fd;
  cg_wire_limits m_limits;
  std::chrono::milliseconds m_idleTimeout;
  std::chrono::milliseconds m_frameTimeout;
  std::vector<uint8_t> m_buffer;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_frameSize = 0;
  cg_wire_request_header m_header{};
  uint32_t m_headerStatus = 0;
};

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCFRAMEREADER_H_

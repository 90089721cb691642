/*
 * Puts status codes and messages into words and builds a status from an errno value.
 */
#include "base/Status.h"

#include <cstring>

namespace cg {

const char* StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "ok";
    case StatusCode::kInvalidArgument: return "invalid argument";
    case StatusCode::kNotFound: return "not found";
    case StatusCode::kPermissionDenied: return "permission denied";
    case StatusCode::kIoError: return "i/o error";
    case StatusCode::kCorrupt: return "corrupt";
    case StatusCode::kUnsupported: return "unsupported";
    case StatusCode::kUnavailable: return "unavailable";
    case StatusCode::kLimitExceeded: return "limit exceeded";
    case StatusCode::kCancelled: return "cancelled";
    case StatusCode::kInternal: return "internal error";
  }
  // Reached only by a value outside the enum, such as a cast integer.
  return "unknown";
}

// The code is kIoError whatever the errno, ENOENT and EACCES included; only the message tells them
// apart.
Status Status::FromErrno(int errno_value, const std::string& what) {
  return IoError(what + ": " + std::strerror(errno_value));
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  std::string text = StatusCodeName(code_);
  if (!message_.empty()) text += ": " + message_;
  return text;
}

}  // namespace cg

// The one error type of library and module boundaries: a code and a message. A function that
// produces a value returns Result<T>, which holds either the value or a Status that is not ok.
//
//   cg::Status s = store.Load(path);
//   if (!s.ok()) LogError("policy: %s", s.ToString().c_str());
//
//   cg::Result<Policy> policy = ParsePolicy(text);
//   if (!policy.ok()) return policy.status();
//   Use(*policy);
#ifndef CG_BASE_STATUS_H_
#define CG_BASE_STATUS_H_

#include <optional>
#include <string>
#include <utility>

namespace cg {

enum class StatusCode : int {
  kOk = 0,
  kInvalidArgument,   // the input is malformed or out of bounds
  kNotFound,          // a named file, key or object does not exist
  kPermissionDenied,  // the caller may not do this
  kIoError,           // the operating system refused a read or write
  kCorrupt,           // stored data does not parse
  kUnsupported,       // a format or feature this build does not handle
  kUnavailable,       // a library, peer or service is not there (yet)
  kLimitExceeded,     // a size, depth or count bound was reached
  kCancelled,         // stopped on request or by a deadline
  kInternal,          // a fault of our own
};

// A short lower-case name of the code ("invalid argument").
const char* StatusCodeName(StatusCode code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status InvalidArgument(std::string m) {
    return {StatusCode::kInvalidArgument, std::move(m)};
  }
  static Status NotFound(std::string m) { return {StatusCode::kNotFound, std::move(m)}; }
  static Status PermissionDenied(std::string m) {
    return {StatusCode::kPermissionDenied, std::move(m)};
  }
  static Status IoError(std::string m) { return {StatusCode::kIoError, std::move(m)}; }
  static Status Corrupt(std::string m) { return {StatusCode::kCorrupt, std::move(m)}; }
  static Status Unsupported(std::string m) { return {StatusCode::kUnsupported, std::move(m)}; }
  static Status Unavailable(std::string m) { return {StatusCode::kUnavailable, std::move(m)}; }
  static Status LimitExceeded(std::string m) { return {StatusCode::kLimitExceeded, std::move(m)}; }
  static Status Cancelled(std::string m) { return {StatusCode::kCancelled, std::move(m)}; }
  static Status Internal(std::string m) { return {StatusCode::kInternal, std::move(m)}; }
  // An I/O error carrying strerror(errno_value).
  static Status FromErrno(int errno_value, const std::string& what);

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // "ok", or "CODE NAME: message".
  std::string ToString() const;

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A Result made from a status is an error; an ok status here is a fault of the caller.
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) status_ = Status::Internal("result without a value");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace cg

#endif  // CG_BASE_STATUS_H_

// Collects the module's log lines for one test.
#ifndef CG_TESTS_TESTUTIL_LOG_CAPTURE_H_
#define CG_TESTS_TESTUTIL_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg::testing {

// Registers a sink that turns each log line into UTF-8 and stores it with its level, until the
// destructor passes nullptr in its place. One mutex guards the list because a line may come from
// another thread than the test's. Readers get copies, and the search works on such a copy, taking
// no lock itself since a std::mutex must not be locked twice.
class LogCapture {
 public:
  LogCapture() {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(level, Utf16ToUtf8(line));
    });
  }
  ~LogCapture() { SetLogSinkForTesting(nullptr); }

  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // The lines that contain `part`, with their levels.
  std::vector<std::pair<int, std::string>> Containing(const std::string& part) {
    std::vector<std::pair<int, std::string>> found;
    for (auto& line : Lines()) {
      if (line.second.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace cg::testing

#endif  // CG_TESTS_TESTUTIL_LOG_CAPTURE_H_

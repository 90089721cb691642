// The engine's warnings and errors reach the sink its caller set with SetLogSink, with their
// severity and the caller's pointer, and nothing reaches a sink once it is removed.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::wrapper::kLogSeverityError;
using vndlp::wrapper::kLogSeverityWarning;
using vndlp::wrapper::SetLogSink;

// The lines a sink was given, in order.
struct SinkLines {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;

  static void Receive(int severity, const char* message, size_t length, void* user) {
    auto* self = static_cast<SinkLines*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.emplace_back(severity, std::string(message, length));
  }
  bool Holds(int severity, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [s, l] : lines) {
      if (s == severity && l == line) return true;
    }
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& [s, l] : lines) all += std::to_string(s) + " " + l + "\n";
    return all;
  }
};

// Removes the sink when the test ends, also when it fails.
struct SinkScope {
  explicit SinkScope(SinkLines* lines) { SetLogSink(&SinkLines::Receive, lines); }
  ~SinkScope() { SetLogSink(nullptr, nullptr); }
};

const std::string kRuleA = R"({"name": "a", "type": "keyword", "keywords": ["alpha"]})";
const std::string kRuleB = R"({"name": "b", "type": "keyword", "keywords": ["beta"]})";
const std::string kTargetA = R"({"name": "t", "severity": 1, "condition": "a"})";

TEST(EngineLogTest, WarningsAndErrorsReachTheCallersSink) {
  struct Case {
    const char* name;
    std::string conf;  // vndlp.conf of the engine's folder; empty: none
    std::string policy;
    int severity;
    std::string line;
  } cases[] = {
      {"a rule no target names", "", Policy(kRuleA + "," + kRuleB, kTargetA), kLogSeverityWarning,
       "policy rule \"b\" is named by no target"},
      {"a configuration that is larger than its bound", std::string(2 * 1024 * 1024, ' '),
       Policy(kRuleA, kTargetA), kLogSeverityWarning,
       "vndlp.conf is larger than 1048576 bytes; default limits"},
      {"a policy that does not compile", "", "[]", kLogSeverityError,
       "the policy was not loaded: policy: must be a JSON object"},
  };
  for (auto& c : cases) {
    TempDir folder;
    if (!c.conf.empty()) folder.Write("vndlp.conf", c.conf);
    SinkLines sink;
    {
      SinkScope scope(&sink);
      CVnDLP engine(c.policy, folder.Path().string() + "/", false);
    }
    EXPECT_TRUE(sink.Holds(c.severity, c.line)) << c.name << ": the sink got\n" << sink.All();
  }
}

TEST(EngineLogTest, ADamagedConfigurationIsAWarningAndARemovedSinkGetsNothing) {
  TempDir folder;
  folder.Write("vndlp.conf", "{\"max_depth\": ");
  const std::string conf = folder.Path().string() + "/";
  SinkLines sink;
  {
    SinkScope scope(&sink);
    CVnDLP engine(Policy(kRuleA, kTargetA), conf, false);
  }
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines.front().first, kLogSeverityWarning);
    EXPECT_EQ(sink.lines.front().second.rfind("vndlp.conf: ", 0), 0u) << sink.lines.front().second;
  }
  const std::string before = sink.All();
  CVnDLP again(Policy(kRuleA, kTargetA), conf, false);  // the sink was removed with its scope
  EXPECT_EQ(sink.All(), before);
}

}  // namespace
}  // namespace enginetest

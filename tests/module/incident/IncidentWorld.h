// The world of the incident tests: a private agent root (its own shared-memory sections, its own
// agent.conf with the "master" values), the real framework (KORBase.so of the build's tree) loaded
// into the test process as the host loads it, the settings block published through real shared
// memory, the module's log lines, and scans through the real engine.
#ifndef CG_TESTS_INCIDENT_INCIDENTWORLD_H_
#define CG_TESTS_INCIDENT_INCIDENTWORLD_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "platform/Config.h"
#include "platform/SharedMemory.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {

// One agent root per test process (each test case runs in a process of its own).
inline TempDir& Root() {
  static TempDir root;
  return root;
}

inline void WriteAgentConf(const std::string& text) {
  // Replaced by rename, as configuration tools do; the framework sees the new content at once.
  std::string tmp = Root().Write("conf/agent.conf.tmp", text);
  std::rename(tmp.c_str(), Root().Sub("conf/agent.conf").c_str());
}

inline const char* kMasterValues =
    "[base]\npopup_enabled = 1\n"
    "[master]\nasset_oid = 42\nclient_id = client-7\n"
    "user_infos = {\"user_name\":\"\xE5\xBC\xA0\xE4\xB8\x89\",\"staff_id\":1001}\n";

// Sets up the root and loads the framework before anything asks for it.
class IncidentEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string prefix = "cginc" + std::to_string(getpid()) + "_";
    Root().Write("conf/platform.conf", "shm_prefix = " + prefix + "\n");
    Root().Write("dlpsdk/conf/vndlp.conf", "{}");
    WriteAgentConf(kMasterValues);
    setenv("CG_AGENT_ROOT", Root().path().c_str(), 1);
    platform::ReloadConfigForTesting();
    const char* tree = std::getenv("CG_TREE");
    ASSERT_NE(tree, nullptr);
    m_framework = dlopen((std::string(tree) + "/KORBase.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_framework, nullptr) << dlerror();
  }
  void TearDown() override { platform::RemoveSharedMemory(SettingsBlock::kSectionName); }

 private:
  void* m_framework = nullptr;  // stays loaded until the process ends, as in the host
};

// The settings the records read: fragments, severities, "is_plus".
inline void PublishSettings(uint32_t fragments, const std::vector<SeverityEntry>& severities,
                            uint8_t isPlus = 0) {
  SettingsBlock image;
  image.SetLogFragments(fragments);
  for (size_t i = 0; i < severities.size(); ++i)
    ASSERT_TRUE(image.SetSeverityEntry(i, severities[i]));
  ASSERT_TRUE(image.SetSeverityCount(uint32_t(severities.size())));
  image.SetIsPlus(isPlus);
  const Status published = PublishSettingsBlock(image, {});
  ASSERT_TRUE(published.ok()) << published.message();
}

// Collects the module's log lines as "LEVEL text".
class LogLines {
 public:
  LogLines() {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::to_string(level) + " " + Utf16ToUtf8(line));
    });
  }
  ~LogLines() { SetLogSinkForTesting(nullptr); }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& l : m_lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& l : m_lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& l : m_lines) n += l == line;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// An engine compiled from a content policy, and one scan of it.
class Scan {
 public:
  explicit Scan(const std::string& policy)
      : m_engine(policy, Root().Sub("dlpsdk/conf/"), false),
        m_input(m_engine.GetPolicyBuilder(), false),
        m_output(m_engine.GetPolicyBuilder()) {
    EXPECT_TRUE(m_engine.IsValid()) << m_engine.GetError();
    m_channel.SetChannelName("PRINT");
    m_input.Add(&m_channel);
  }
  // A text property of kind 2 (the bytes are kept by the scan).
  Scan& Text(const std::string& bytes, const std::string& encoding = "utf-8") {
    m_texts.push_back(std::make_unique<std::string>(bytes));
    auto property = std::make_unique<vndlp::common::CVnProperty>(vndlp::common::kKindTextContent);
    property->SetData(m_texts.back()->data(), uint32_t(m_texts.back()->size()));
    property->SetEncoding(encoding);
    m_input.Add(property.get());
    m_objects.push_back(std::move(property));
    return *this;
  }
  Scan& File(const std::string& path, uint32_t size) {
    auto file = std::make_unique<vndlp::common::CVnRootFile>();
    file->SetSourceKind(vndlp::common::kSourcePath);
    file->SetPath(path);
    file->SetSize(size);
    m_input.Add(file.get());
    m_objects.push_back(std::move(file));
    return *this;
  }
  vndlp::wrapper::CVnOutput& Run() {
    EXPECT_EQ(m_engine.Scan(&m_input, &m_output), 0);
    return m_output;
  }
  vndlp::wrapper::CVnOutput& Output() { return m_output; }

  // The policy-tree index of the rule named `name`, or -1.
  int RuleIndex(const std::string& name) const {
    const auto& nodes = m_output.GetPolicyTree().GetNodeList();
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].m_value != nullptr && nodes[i].m_value->GetName() == name &&
          dynamic_cast<vndlp::policyengine::CVnRule*>(nodes[i].m_value) != nullptr) {
        return int(i);
      }
    }
    return -1;
  }

 private:
  vndlp::wrapper::CVnDLP m_engine;
  vndlp::common::CVnChannelProperty m_channel;
  vndlp::wrapper::CVnInput m_input;
  vndlp::wrapper::CVnOutput m_output;
  std::vector<std::unique_ptr<std::string>> m_texts;
  std::vector<std::unique_ptr<vndlp::common::CVnBase>> m_objects;
};

// The record with its two values that differ from run to run ("event_id", "create_time")
// replaced by @EVENT_ID@ and @CREATE_TIME@.
inline std::string Stable(const std::string& record) {
  std::string out = std::regex_replace(
      record,
      std::regex(
          "(\"name\": \"event_id\",\n *\"value_type\": 0,\n *\"single_string\": \")[0-9a-f]{32}\""),
      "$1@EVENT_ID@\"");
  return std::regex_replace(
      out,
      std::regex(
          "(\"name\": \"create_time\",\n *\"value_type\": 10,\n *\"single_int64\": )[0-9]+000000000\n"),
      "$1@CREATE_TIME@\n");
}

}  // namespace cg::testing

#endif  // CG_TESTS_INCIDENT_INCIDENTWORLD_H_

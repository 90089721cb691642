// module.framework.external and module.popwinmgr: configuration values, the recorded plug-in
// messages, reports and windows, and the popup manager's receivers.
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "KorBaseTestTree.h"
#include "rapidjson/document.h"

namespace kortest {
namespace {

using Base::SmartPtr;

SmartPtr<NSFRAMEWORK::IFrameworkExternal> External() {
  return Module<NSFRAMEWORK::IFrameworkExternal>(u"module.framework.external",
                                                NSFRAMEWORK::IID_IFrameworkExternal);
}

std::vector<std::string> Records() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(Tree().RecordFile()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

rapidjson::Document Parse(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse(line.c_str(), line.size());
  EXPECT_FALSE(doc.HasParseError()) << line.substr(0, 200);
  EXPECT_TRUE(doc.IsObject());
  return doc;
}

std::string Text(const rapidjson::Document& doc, const char* name) {
  if (!doc.IsObject() || !doc.HasMember(name) || !doc[name].IsString()) return "<missing>";
  return std::string(doc[name].GetString(), doc[name].GetStringLength());
}

TEST(KorBaseExternal, GetKeyValueExReadsTheConfiguration) {
  ReplaceFile(Tree().ConfigFile(), "[master]\nserver_ip = 10.0.0.5\nname=总部\n");
  auto external = External();
  ASSERT_TRUE(external);
  NSFRAMEWORK::SimpleString value, message;
  EXPECT_EQ(external->GetKeyValueEx("master", "server_ip", &value, &message), Base::KOR_OK);
  EXPECT_EQ(value.str(), u"10.0.0.5");
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(external->GetKeyValueEx("master", "name", &value, nullptr), Base::KOR_OK);
  EXPECT_EQ(value.str(), u"总部");

  EXPECT_EQ(external->GetKeyValueEx("master", "absent", &value, &message), Base::KOR_E_NOTFOUND);
  EXPECT_EQ(message.str(), u"key not found");
  EXPECT_EQ(external->GetKeyValueEx("base", "server_ip", &value, &message), Base::KOR_E_NOTFOUND);
  message.Clear();
  EXPECT_EQ(external->GetKeyValueEx(nullptr, "server_ip", &value, &message), Base::KOR_E_INVALIDARG);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(external->GetKeyValueEx("master", nullptr, &value, nullptr), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(external->GetKeyValueEx("master", "server_ip", nullptr, nullptr), Base::KOR_E_INVALIDARG);
}

TEST(KorBaseExternal, PluginMessagesAndReportsAreRecordedAsTheyCame) {
  auto external = External();
  ASSERT_TRUE(external);
  const std::string body = "{\"title\":\"阻断\",\"text\":\"line1\\nline2 \\\"quoted\\\"\"}";
  NSFRAMEWORK::SimpleString answer(u"stale"), message;
  ASSERT_EQ(external->PostPluginMessage("dlpplugin.ext", "kor_edlp_msg_popwnd", body.c_str(),
                                        &answer, &message),
            Base::KOR_OK);
  EXPECT_TRUE(answer.empty());
  const std::string log = "{\n    \"fields\": []\n}";
  ASSERT_EQ(external->ReportLog("data_leakage_prevent", log.c_str(), 0, &message), Base::KOR_OK);

  std::vector<std::string> records = Records();
  ASSERT_GE(records.size(), 2u);
  rapidjson::Document posted = Parse(records[records.size() - 2]);
  EXPECT_EQ(Text(posted, "op"), "PostPluginMessage");
  EXPECT_EQ(Text(posted, "target"), "dlpplugin.ext");
  EXPECT_EQ(Text(posted, "name"), "kor_edlp_msg_popwnd");
  EXPECT_EQ(Text(posted, "body"), body);
  rapidjson::Document reported = Parse(records.back());
  EXPECT_EQ(Text(reported, "op"), "ReportLog");
  EXPECT_EQ(Text(reported, "log_type"), "data_leakage_prevent");
  EXPECT_EQ(Text(reported, "log_text"), log);
  ASSERT_TRUE(reported.HasMember("flags"));
  EXPECT_EQ(reported["flags"].GetInt(), 0);
}

TEST(KorBaseExternal, BadArgumentsAnswerACodeAndAMessageAndRecordNothing) {
  auto external = External();
  ASSERT_TRUE(external);
  const size_t before = Records().size();
  struct Case {
    const char* name;
    const char* target;
    const char* message;
    const char* body;
  };
  const Case kCases[] = {
      {"no target", nullptr, "kor_edlp_msg_popwnd", "{}"},
      {"no name", "dlpplugin.ext", nullptr, "{}"},
      {"no body", "dlpplugin.ext", "kor_edlp_msg_popwnd", nullptr},
  };
  for (const Case& c : kCases) {
    NSFRAMEWORK::SimpleString answer, message;
    EXPECT_EQ(external->PostPluginMessage(c.target, c.message, c.body, &answer, &message),
              Base::KOR_E_INVALIDARG)
        << c.name;
    EXPECT_FALSE(message.empty()) << c.name;
  }
  NSFRAMEWORK::SimpleString message;
  EXPECT_EQ(external->ReportLog(nullptr, "{}", 0, &message), Base::KOR_E_INVALIDARG);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(external->ReportLog("data_leakage_prevent", nullptr, 0, nullptr), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(Records().size(), before);
}

TEST(KorBaseExternal, UndecodableBytesStillGiveAValidRecord) {
  auto external = External();
  ASSERT_TRUE(external);
  ASSERT_EQ(external->ReportLog("data_leakage_prevent", "ok \xFF\xFE bad", 0, nullptr), Base::KOR_OK);
  rapidjson::Document doc = Parse(Records().back());
  EXPECT_EQ(Text(doc, "log_text"), "ok \xEF\xBF\xBD\xEF\xBF\xBD bad");
}

TEST(KorBaseExternal, ConcurrentRecordsAreWrittenWhole) {
  auto external = External();
  ASSERT_TRUE(external);
  const size_t before = Records().size();
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&external, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" +
                           std::string(size_t(1000 + 997 * i % 20000), char('a' + t));
        external->ReportLog("data_leakage_prevent", text.c_str(), 0, nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), before + kThreads * kCalls);
  for (size_t i = before; i < records.size(); ++i) {
    rapidjson::Document doc = Parse(records[i]);
    std::string text = Text(doc, "log_text");
    int t = 0, n = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:", &t, &n), 2) << text.substr(0, 40);
    std::string prefix = std::to_string(t) + ":" + std::to_string(n) + ":";
    EXPECT_EQ(text, prefix + std::string(size_t(1000 + 997 * n % 20000), char('a' + t)));
  }
}

// Keeps what it is told.
class Receiver : public PopUpWindow::defaultActionReciverImpl<Receiver> {
 public:
  explicit Receiver(bool* destroyed) : m_destroyed(destroyed) {}
  ~Receiver() override { *m_destroyed = true; }
  void OnAction(uint32_t number, uint32_t actionType, uint32_t windowId, const char* key) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions.emplace_back(number, actionType, windowId, key);
  }
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> Actions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_actions;
  }

 private:
  bool* m_destroyed;
  std::mutex m_mutex;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> m_actions;
};

SmartPtr<PopUpWindow::IPopWinManager> PopWinManager() {
  return Module<PopUpWindow::IPopWinManager>(u"module.popwinmgr", PopUpWindow::IID_IPopWinManager);
}

TEST(KorBasePopWinManager, ActionsReachEveryRegisteredReceiver) {
  bool destroyed1 = false, destroyed2 = false;
  Receiver* first = new Receiver(&destroyed1);
  Receiver* second = new Receiver(&destroyed2);
  {
    auto manager = PopWinManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->RegisterReceiver(first), Base::KOR_OK);
    EXPECT_EQ(manager->RegisterReceiver(second), Base::KOR_OK);
    EXPECT_EQ(manager->RegisterReceiver(first), Base::KOR_OK);  // once is enough
    EXPECT_EQ(manager->RegisterReceiver(nullptr), Base::KOR_E_INVALIDARG);
  }
  // The manager holds the receivers (for the life of the process); the creation references go.
  first->Release();
  second->Release();
  EXPECT_FALSE(destroyed1);
  EXPECT_FALSE(destroyed2);

  auto other = PopWinManager();  // another reference reaches the same manager
  ASSERT_EQ(other->NotifyAction(1, 2, 7, "key-1"), Base::KOR_OK);
  ASSERT_EQ(other->NotifyAction(3, 9, 8, nullptr), Base::KOR_OK);
  using Action = std::tuple<uint32_t, uint32_t, uint32_t, std::string>;
  const std::vector<Action> expected = {Action{1, 2, 7, "key-1"}, Action{3, 9, 8, ""}};
  EXPECT_EQ(first->Actions(), expected);
  EXPECT_EQ(second->Actions(), expected);
}

TEST(KorBasePopWinManager, ShowWindowRecordsTheRequestAndAnswersNewIds) {
  auto manager = PopWinManager();
  ASSERT_TRUE(manager);
  uint32_t firstId = 0, secondId = 0;
  ASSERT_EQ(manager->ShowWindow("{\"type\":1}", &firstId), Base::KOR_OK);
  ASSERT_EQ(manager->ShowWindow("{\"type\":2}", &secondId), Base::KOR_OK);
  EXPECT_NE(firstId, 0u);
  EXPECT_GT(secondId, firstId);
  rapidjson::Document doc = Parse(Records().back());
  EXPECT_EQ(Text(doc, "op"), "ShowWindow");
  EXPECT_EQ(Text(doc, "json"), "{\"type\":2}");
  EXPECT_EQ(doc["window_id"].GetUint(), secondId);
  uint32_t id = 0;
  EXPECT_EQ(manager->ShowWindow(nullptr, &id), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(manager->ShowWindow("{}", nullptr), Base::KOR_E_INVALIDARG);
}

}  // namespace
}  // namespace kortest

// module.framework.external and module.popwinmgr: configuration values, plug-in messages and the
// notices they deliver, reports kept in the incident spool, recorded windows, and the popup
// manager's receivers.
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/spool/IncidentSpool.h"
#include "KorBaseTestTree.h"
#include "rapidjson/document.h"

namespace kortest {
namespace {

using Base::SmartPtr;

SmartPtr<NSFRAMEWORK::IFrameworkExternal> External() {
  return Module<NSFRAMEWORK::IFrameworkExternal>(u"module.framework.external",
                                                 NSFRAMEWORK::IID_IFrameworkExternal);
}

// Reads the record file afresh on each call, so back() right after a request is that request's
// record, provided nothing else writes in between.
std::vector<std::string> Records() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(Tree().RecordFile()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Uses EXPECT because an ASSERT needs a function that returns void. The test therefore goes on
// after bad JSON, and the message shows at most the first 200 characters of the line.
rapidjson::Document Parse(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse(line.c_str(), line.size());
  EXPECT_FALSE(doc.HasParseError()) << line.substr(0, 200);
  EXPECT_TRUE(doc.IsObject());
  return doc;
}

// An absent or non-string member gives "<missing>", so a comparison fails with a readable text
// instead of a rapidjson assertion. The length is passed along so that a zero byte inside the text
// would not cut it short.
std::string Text(const rapidjson::Document& doc, const char* name) {
  if (!doc.IsObject() || !doc.HasMember(name) || !doc[name].IsString()) return "<missing>";
  return std::string(doc[name].GetString(), doc[name].GetStringLength());
}

TEST(KorBaseExternal, GetKeyValueExReadsTheConfiguration) {
  // One key has spaces around its equals sign and the other has none; both must give the bare
  // value. The second value also shows that UTF-8 in the file arrives as UTF-16.
  ReplaceFile(Tree().ConfigFile(), "[master]\nserver_ip = 10.0.0.5\nname=总部\n");
  auto external = External();
  ASSERT_TRUE(external);
  NSFRAMEWORK::SimpleString value, message;
  EXPECT_EQ(external->GetKeyValueEx("master", "server_ip", &value, &message), Base::KOR_OK);
  EXPECT_EQ(value.str(), u"10.0.0.5");
  EXPECT_TRUE(message.empty());
  // The message pointer is optional: null is accepted in a successful call here and in failing
  // ones below.
  EXPECT_EQ(external->GetKeyValueEx("master", "name", &value, nullptr), Base::KOR_OK);
  EXPECT_EQ(value.str(), u"总部");

  EXPECT_EQ(external->GetKeyValueEx("master", "absent", &value, &message), Base::KOR_E_NOTFOUND);
  EXPECT_EQ(message.str(), u"key not found");
  // server_ip exists, but in [master], so a lookup in [base] must not fall back to another
  // section.
  EXPECT_EQ(external->GetKeyValueEx("base", "server_ip", &value, &message), Base::KOR_E_NOTFOUND);
  // Emptied first, because the failed lookups filled it; a text found after the next call must
  // then come from that call.
  message.Clear();
  EXPECT_EQ(external->GetKeyValueEx(nullptr, "server_ip", &value, &message),
            Base::KOR_E_INVALIDARG);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(external->GetKeyValueEx("master", nullptr, &value, nullptr), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(external->GetKeyValueEx("master", "server_ip", nullptr, nullptr),
            Base::KOR_E_INVALIDARG);
}

// A notify-send stand-in on PATH that writes its arguments, each in brackets, to a file.
class FakeNotifySend {
 public:
  // Puts a script named notify-send in a folder of its own and that folder at the front of PATH,
  // so a lookup by name finds it before a real one. DISPLAY is set because without a desktop the
  // notice would go no further than the notice log.
  FakeNotifySend() {
    m_folder = Tree().root + "/fakebin";
    std::filesystem::create_directories(m_folder);
    m_argsFile = m_folder + "/args";
    // The brackets show where one argument ends: "a b" passed whole prints [a b], passed in two
    // prints [a][b]. The redirection empties the file first, so it holds the last call. The stream
    // is a temporary and closes at the end of the statement, before anything can run the script.
    std::ofstream(m_folder + "/notify-send")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << m_argsFile << "'\n";
    chmod((m_folder + "/notify-send").c_str(), 0755);
    // getenv may return null, from which a std::string must not be built.
    const char* path = std::getenv("PATH");
    m_oldPath = path != nullptr ? path : "";
    setenv("PATH", (m_folder + ":" + m_oldPath).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }
  ~FakeNotifySend() {
    setenv("PATH", m_oldPath.c_str(), 1);
    unsetenv("DISPLAY");
  }
  std::string Arguments() const { return ReadFile(m_argsFile); }

 private:
  std::string m_folder, m_argsFile, m_oldPath;
};

std::string NoticeLog() { return ReadFile(Tree().root + "/var/log/notices.log"); }

// Opens the folder the module under test writes its reports to, so a test reads back through
// CIncidentSpool what ReportLog kept.
reportcourier::CIncidentSpool Spool() {
  return reportcourier::CIncidentSpool(Tree().root + "/var/spool/incidents");
}

TEST(KorBaseExternal, PluginMessagesAreRecordedAndNoticesReachTheUser) {
  auto external = External();
  ASSERT_TRUE(external);
  FakeNotifySend notifier;
  // Outside text: nothing of it may reach a shell or be read as an option or markup.
  const std::string body = "--help $(touch /tmp/cg_never) <b>阻断</b> & \"quoted\"";
  // Starts with a text so that the empty answer checked after the call shows it was cleared and
  // not merely left alone.
  NSFRAMEWORK::SimpleString answer(u"stale"), message;
  ASSERT_EQ(external->PostPluginMessage("dlpplugin.ext", "kor_edlp_msg_popwnd", body.c_str(),
                                        &answer, &message),
            Base::KOR_OK);
  EXPECT_TRUE(answer.empty());

  rapidjson::Document posted = Parse(Records().back());
  EXPECT_EQ(Text(posted, "op"), "PostPluginMessage");
  EXPECT_EQ(Text(posted, "target"), "dlpplugin.ext");
  EXPECT_EQ(Text(posted, "name"), "kor_edlp_msg_popwnd");
  // The record and the notice log hold the body unchanged; escaping applies to what is handed to
  // notify-send.
  EXPECT_EQ(Text(posted, "body"), body);
  EXPECT_NE(NoticeLog().find("notice: " + body + "\n"), std::string::npos) << NoticeLog();
  // The whole body sits in one pair of brackets, so it was passed as a single argument. The --
  // before it ends the options, which keeps the leading --help from being read as one. Angle
  // brackets and the ampersand are escaped for markup, quotes stay, and $(...) is still plain
  // text.
  EXPECT_EQ(notifier.Arguments(),
            "[--app-name=ChannelGuard][--][ChannelGuard][--help $(touch /tmp/cg_never) "
            "&lt;b&gt;阻断&lt;/b&gt; &amp; \"quoted\"]");
  // The file would appear if a shell had expanded the $(touch ...) in the body.
  EXPECT_FALSE(FileExists("/tmp/cg_never"));

  // Messages to other plug-ins are only recorded.
  const std::string before = NoticeLog();
  // Same message name, different target: it is the target that decides whether a notice is shown.
  // The two null pointers also show that answer and message are optional.
  ASSERT_EQ(external->PostPluginMessage("other.ext", "kor_edlp_msg_popwnd", "x", nullptr, nullptr),
            Base::KOR_OK);
  EXPECT_EQ(NoticeLog(), before);
}

TEST(KorBaseExternal, NoticesWithoutADesktopGoOnlyToTheNoticeLog) {
  auto external = External();
  ASSERT_TRUE(external);
  // Both variables have to go, since either an X11 or a Wayland display would count as a desktop.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_EQ(external->PostPluginMessage("dlpplugin.ext", "kor_edlp_msg_popwnd", "line1\nline2",
                                        nullptr, nullptr),
            Base::KOR_OK);
  // The line break is written as a backslash and an n, so that one notice stays one line of the
  // log.
  EXPECT_NE(NoticeLog().find("notice: line1\\nline2\n"), std::string::npos) << NoticeLog();
}

TEST(KorBaseExternal, ReportsAreKeptInTheIncidentSpoolByteForByte) {
  auto external = External();
  ASSERT_TRUE(external);
  // Line breaks and indentation show whether the text is kept as given or parsed and written out
  // again.
  const std::string log = "{\n    \"fields\": []\n}";
  // The bytes FF and FE never occur in valid UTF-8, so any conversion on the way would change
  // them.
  const std::string odd = "ok \xFF\xFE bad";
  NSFRAMEWORK::SimpleString message;
  ASSERT_EQ(external->ReportLog("data_leakage_prevent", log.c_str(), 0, &message), Base::KOR_OK);
  ASSERT_EQ(external->ReportLog("data_leakage_prevent", odd.c_str(), 0, &message), Base::KOR_OK);
  auto spool = Spool();
  std::vector<std::string> texts;
  // Looks at all entries, including those other tests left in this tree. A test that adds a report
  // with another type or source to the same spool would therefore make this one fail.
  for (const std::string& id : spool.List()) {
    cg::Result<reportcourier::SpoolEntry> read = spool.Read(id);
    ASSERT_TRUE(read.ok()) << read.status().message();
    const reportcourier::SpoolEntry& entry = *read;
    EXPECT_EQ(entry.logType, "data_leakage_prevent");
    EXPECT_EQ(entry.source, "framework");
    texts.push_back(entry.logText);
  }
  // Searched for by content, not by position, because the spool may hold reports from other tests.
  EXPECT_NE(std::find(texts.begin(), texts.end(), log), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), odd), texts.end());
}

TEST(KorBaseExternal, BadArgumentsAnswerACodeAndAMessageAndRecordNothing) {
  auto external = External();
  ASSERT_TRUE(external);
  // The counts are compared with their values after the calls and not with zero, as earlier tests
  // may have left records and reports.
  const size_t before = Records().size();
  const size_t spooled = Spool().List().size();
  struct Case {
    const char* name;
    const char* target;
    const char* message;
    const char* body;
  };
  // One argument is null in each case and the others are valid, so the refusal can have no other
  // cause.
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
  // Here the message pointer is null too: the error path must not try to write a text through it.
  EXPECT_EQ(external->ReportLog("data_leakage_prevent", nullptr, 0, nullptr),
            Base::KOR_E_INVALIDARG);
  EXPECT_EQ(Records().size(), before);
  EXPECT_EQ(Spool().List().size(), spooled);
}

// Eight threads report ten texts each through one shared object. The length and letter of a text
// follow from the numbers at its start, so a text that was cut or mixed with another can be
// recognised from the entry alone.
TEST(KorBaseExternal, ConcurrentReportsAreAllKeptWhole) {
  auto external = External();
  ASSERT_TRUE(external);
  const size_t before = Spool().List().size();
  constexpr int kThreads = 8;
  constexpr int kCalls = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. external can be captured by
    // reference because the threads are joined before it goes out of scope.
    threads.emplace_back([&external, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The product is reduced first and 1000 added last: i = 0 gives 1000 letters, i = 9 gives
        // 1000 + 8973 = 9973. Thread 2 writes the letter c.
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" +
                           std::string(size_t(1000 + 997 * i % 20000), char('a' + t));
        EXPECT_EQ(external->ReportLog("data_leakage_prevent", text.c_str(), 0, nullptr),
                  Base::KOR_OK);
      }
    });
  }
  // All threads must have finished before the spool is listed, or the count could fall short.
  for (auto& thread : threads) thread.join();
  auto spool = Spool();
  std::vector<std::string> ids = spool.List();
  // 8 threads times 10 calls add 80 entries to those already there.
  ASSERT_EQ(ids.size(), before + kThreads * kCalls);
  for (const std::string& id : ids) {
    cg::Result<reportcourier::SpoolEntry> read = spool.Read(id);
    ASSERT_TRUE(read.ok()) << read.status().message();
    const reportcourier::SpoolEntry& entry = *read;
    int t = 0, n = 0;
    if (std::sscanf(entry.logText.c_str(), "%d:%d:", &t, &n) != 2) continue;  // another test's
    std::string prefix = std::to_string(t) + ":" + std::to_string(n) + ":";
    // Rebuilds the text from its own prefix: an entry starting with 3:4: must go on with 1000 +
    // 3988 = 4988 times the letter d and nothing else.
    EXPECT_EQ(entry.logText, prefix + std::string(size_t(1000 + 997 * n % 20000), char('a' + t)));
  }
}

// Keeps what it is told.
class Receiver : public PopUpWindow::defaultActionReciverImpl<Receiver> {
 public:
  // The flag lives outside the object, so a test can learn of the destruction without reading the
  // receiver.
  explicit Receiver(bool* destroyed) : m_destroyed(destroyed) {}
  ~Receiver() override { *m_destroyed = true; }
  // key becomes a std::string and must not be null. The test below notifies with a null key, so it
  // depends on the manager handing over an empty text instead.
  void OnAction(uint32_t number, uint32_t actionType, uint32_t windowId, const char* key) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions.emplace_back(number, actionType, windowId, key);
  }
  // Returns a copy made under the lock, so the caller can compare it while further actions arrive.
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
    // The inner scope drops this reference to the manager before any action is sent, which shows
    // that registrations do not hang on the pointer they were made through.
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
  // The test has given up its own references, so the receivers can only be alive because the
  // manager holds references to them.
  EXPECT_FALSE(destroyed1);
  EXPECT_FALSE(destroyed2);

  auto other = PopWinManager();  // another reference reaches the same manager
  ASSERT_EQ(other->NotifyAction(1, 2, 7, "key-1"), Base::KOR_OK);
  // A null key has to reach the receivers as an empty text, as the second expected action shows.
  ASSERT_EQ(other->NotifyAction(3, 9, 8, nullptr), Base::KOR_OK);
  using Action = std::tuple<uint32_t, uint32_t, uint32_t, std::string>;
  // Each action is listed once, although first was registered twice: a repeated registration must
  // not double the delivery.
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
  // Zero is the value the variables started with, so an id of zero could not be told from one that
  // was never written.
  EXPECT_NE(firstId, 0u);
  EXPECT_GT(secondId, firstId);
  // The newest record belongs to the second window, hence the comparison with type 2 and secondId.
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

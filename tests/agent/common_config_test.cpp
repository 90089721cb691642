// module.commonconfig: typed values with their defaults, reading the latest file, and change
// events for real changes of the configuration file.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KorBaseTestTree.h"

namespace kortest {
namespace {

using Base::SmartPtr;
using NsCommonConfig::ICommonConfig;
using NsCommonConfig::IConfigEventSource;
using NsCommonConfig::IConfigSection;

// Drives the configuration module through its interfaces: a test writes the content it depends on
// into the test tree's configuration file, then reads typed values through a section or waits
// until a subscribed observer has been told of changed keys. Observers are called on a
// notification thread, so RecordingObserver guards its records with a mutex and the tests wait on
// its condition variable. The event tests use a counter in the [sync] section as a barrier: once
// the observer of that key has seen the new number, the test can check what its own observer
// recorded.
SmartPtr<ICommonConfig> Config() {
  return Module<ICommonConfig>(u"module.commonconfig", NsCommonConfig::IID_ICommonConfig);
}

// An unknown name still has to answer KOR_OK with a usable section, whose reads then give the
// defaults. EXPECT_EQ records a failure without stopping, so the result can be null after one;
// TypedValuesAndDefaults asserts on it before use.
SmartPtr<IConfigSection> Section(const char16_t* name) {
  SmartPtr<IConfigSection> section;
  EXPECT_EQ(Config()->GetSection(name, reinterpret_cast<IConfigSection**>(section.Receive())),
            Base::KOR_OK);
  return section;
}

// Expects KOR_OK for an absent key too: the default then arrives in `out` like a stored value, so
// the caller tells the two apart by the text alone.
std::u16string GetString(IConfigSection* section, const char16_t* key, const char16_t* def) {
  NSFRAMEWORK::SimpleString out;
  EXPECT_EQ(section->GetString(key, def, &out), Base::KOR_OK);
  return out.str();
}

TEST(KorBaseConfig, TypedValuesAndDefaults) {
  // `small` stands in both sections with different values, 42 and 7, so a lookup that ignored the
  // section would show. CRLF and LF endings are mixed, and the malformed lines must not disturb
  // the keys around them.
  ReplaceFile(Tree().ConfigFile(),
              "\xEF\xBB\xBF# agent configuration\r\n"
              "[base]\r\n"
              "user_infos_staff_id = 1234567890123\r\n"
              "small=42\n"
              "negative=-17\n"
              "plus=+8\n"
              "min64=-9223372036854775808\n"
              "big32=2147483648\n"
              "overflow=9223372036854775808\n"
              "trailing=12abc\n"
              "empty=\n"
              "text = 中文 = with # and ;\n"
              "dup=first\n"
              "dup=last\n"
              "  ; an indented comment\n"
              "no equals sign here\n"
              "=no key\n"
              "[dlp]\n"
              "scan_channel=FILE_SCAN\n"
              "small=7\n"
              "[broken\n"
              "lost=1\n");
  auto base = Section(u"base");
  auto dlp = Section(u"dlp");
  auto missing = Section(u"nosuchsection");
  ASSERT_TRUE(base && dlp && missing);

  struct IntCase {
    const char* name;
    IConfigSection* section;
    const char16_t* key;
    int64_t expected64;
    int32_t expected32;
  };
  // -1 is the default passed to both reads, so it stands for a refused value as well as an absent
  // one. For example, 2147483648 is one more than INT32_MAX: GetInt64 answers it, while GetInt32
  // must answer -1 and not a wrapped -2147483648. 9223372036854775808 is one past INT64_MAX and
  // falls back in both widths. `lost` follows a header without its closing bracket and must not be
  // counted to [dlp].
  const IntCase kInts[] = {
      {"staff id", base.get(), u"user_infos_staff_id", 1234567890123, -1},
      {"small", base.get(), u"small", 42, 42},
      {"negative", base.get(), u"negative", -17, -17},
      {"plus sign", base.get(), u"plus", 8, 8},
      {"int64 min", base.get(), u"min64", INT64_MIN, -1},
      {"past int32", base.get(), u"big32", 2147483648, -1},
      {"past int64", base.get(), u"overflow", -1, -1},
      {"trailing text", base.get(), u"trailing", -1, -1},
      {"empty", base.get(), u"empty", -1, -1},
      {"absent", base.get(), u"absent", -1, -1},
      {"other section", dlp.get(), u"small", 7, 7},
      {"missing section", missing.get(), u"small", -1, -1},
      {"after a broken header", dlp.get(), u"lost", -1, -1},
  };
  for (const IntCase& c : kInts) {
    EXPECT_EQ(c.section->GetInt64(c.key, -1), c.expected64) << c.name;
    EXPECT_EQ(c.section->GetInt32(c.key, -1), c.expected32) << c.name;
  }
  // The integer getters return the value itself and have no status to give, so a null key answers
  // the default; GetString refuses the same key with KOR_E_INVALIDARG below.
  EXPECT_EQ(base->GetInt64(nullptr, 5), 5);

  // Only the first equals sign separates key and value, and # or ; inside a value does not start a
  // comment. A repeated key keeps its last value, and an empty value counts as present, so the
  // default is not used for it.
  EXPECT_EQ(GetString(base.get(), u"text", u"def"), u"中文 = with # and ;");
  EXPECT_EQ(GetString(base.get(), u"dup", u"def"), u"last");
  EXPECT_EQ(GetString(base.get(), u"empty", u"def"), u"");
  EXPECT_EQ(GetString(base.get(), u"absent", u"def"), u"def");
  EXPECT_EQ(GetString(base.get(), u"absent", nullptr), u"");
  EXPECT_EQ(GetString(dlp.get(), u"scan_channel", u""), u"FILE_SCAN");
  NSFRAMEWORK::SimpleString out;
  EXPECT_EQ(base->GetString(nullptr, u"", &out), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(base->GetString(u"text", u"", nullptr), Base::KOR_E_INVALIDARG);
  IConfigSection* none = nullptr;
  EXPECT_EQ(Config()->GetSection(nullptr, &none), Base::KOR_E_INVALIDARG);
}

// One section object is kept through all the writes, so it must not hold on to values from an
// earlier file. The contents with 1 and 2 have the same length, so the file size alone would not
// reveal the change. The last step deletes the file, after which the default is answered.
TEST(KorBaseConfig, ReadsSeeTheLatestFileAtOnce) {
  auto base = Section(u"base");
  ReplaceFile(Tree().ConfigFile(), "[base]\nvalue=1\n");
  EXPECT_EQ(base->GetInt32(u"value", 0), 1);
  ReplaceFile(Tree().ConfigFile(), "[base]\nvalue=2\n");
  EXPECT_EQ(base->GetInt32(u"value", 0), 2);
  RewriteFile(Tree().ConfigFile(), "[base]\nvalue=333\n");
  EXPECT_EQ(base->GetInt32(u"value", 0), 333);
  ASSERT_EQ(unlink(Tree().ConfigFile().c_str()), 0);
  EXPECT_EQ(base->GetInt32(u"value", 0), 0);
}

// Records what it is told; reads `readKey` of section "base" while it is called.
class RecordingObserver : public NsCommonConfig::DefaultEventObserverImpl<RecordingObserver> {
 public:
  explicit RecordingObserver(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~RecordingObserver() override {
    if (m_destroyed) *m_destroyed = true;
  }

  // Holds the mutex across the read, so a waiter finds the key and the value it had together. The
  // read calls back into the module from inside the notification, so it also needs the module to
  // answer sections at that time.
  int32_t OnChange(const char16_t* key, uint32_t reserved) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.emplace_back(key);
    NSFRAMEWORK::SimpleString value;
    // Only the key is passed, not its section, so the section is chosen here. A key found only in
    // [dlp], such as `elsewhere`, is therefore recorded as "<absent>".
    const bool syncKey = std::u16string_view(key) == u"zz_test_sync";
    Section(syncKey ? u"sync" : u"base")->GetString(key, u"<absent>", &value);
    m_valuesSeen[key] = value.str();
    m_changed.notify_all();
    return 0;
  }

  // Waits (at most 5 s) until `done` holds for the keys told so far.
  bool WaitFor(const std::function<bool(const std::vector<std::u16string>& keys)>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // `done` runs with the mutex held, so it must not call this observer's own locking methods.
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return done(m_keys); });
  }
  // Waits (at most 5 s) until a notification of `key` saw `value`.
  bool WaitForValue(const std::u16string& key, const std::u16string& value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
      auto it = m_valuesSeen.find(key);
      return it != m_valuesSeen.end() && it->second == value;
    });
  }
  std::vector<std::u16string> Keys() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys;
  }
  std::u16string ValueSeen(const std::u16string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key that was never told gives an empty string, and operator[] adds it to the map; a key
    // that was told but missing from the file gives "<absent>".
    return m_valuesSeen[key];
  }
  // Empties the list of keys only. The values seen stay, so WaitForValue can still match an old
  // one, which is why Write needs a number not yet used in the test.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
  }

 private:
  // Set by the destructor when not null. The flag must outlive the observer, which can live on in
  // the source after the test has released its own reference.
  bool* m_destroyed;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_keys;
  std::map<std::u16string, std::u16string> m_valuesSeen;
};

class KorBaseConfigEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Config()->GetEventSource(reinterpret_cast<IConfigEventSource**>(m_source.Receive())),
              Base::KOR_OK);
    ASSERT_EQ(m_source->Init(), Base::KOR_OK);
    ASSERT_EQ(m_source->Init(), Base::KOR_OK);  // a second start changes nothing
    m_sync = SmartPtr<RecordingObserver>(new RecordingObserver);
    ASSERT_EQ(m_source->Subscribe(u"zz_test_sync", m_sync.get()), Base::KOR_OK);
  }
  void TearDown() override { m_source->Unsubscribe(u"zz_test_sync", m_sync.get()); }

  // Writes `content` plus a new [sync] value and waits until the notification thread has
  // delivered that write: every notification of earlier writes has then been delivered too, and
  // so have this write's other keys, which are told in key order before "zz_test_sync".
  void Write(const std::string& content, bool inPlace = false) {
    // The new number makes the sync key change even when `content` repeats the previous write.
    // Without it such a write would report nothing and there would be no event to wait for. The
    // third call appends zz_test_sync=3.
    std::string text = content + "\n[sync]\nzz_test_sync=" + std::to_string(++m_round) + "\n";
    if (inPlace) {
      RewriteFile(Tree().ConfigFile(), text);
    } else {
      ReplaceFile(Tree().ConfigFile(), text);
    }
    WaitForSyncRound();
  }
  void WaitForSyncRound() {
    const std::u16string expected = [this] {
      // Widening char by char is enough here, since the text holds decimal digits only.
      std::string s = std::to_string(m_round);
      return std::u16string(s.begin(), s.end());
    }();
    // The value the notification saw, not the file's: a late notification of an earlier change
    // would otherwise pass for this round's.
    ASSERT_TRUE(m_sync->WaitForValue(u"zz_test_sync", expected))
        << "the change of round " << m_round << " was not delivered";
    m_sync->Clear();
  }

  SmartPtr<IConfigEventSource> m_source;
  SmartPtr<RecordingObserver> m_sync;
  int m_round = 0;
};

TEST_F(KorBaseConfigEvents, OnlyChangedAppearedAndRemovedKeysAreReported) {
  Write("[base]\nkept=1\nchanged=1\nremoved=1\n[dlp]\nelsewhere=1\n");
  // Subscribes after the first write has been delivered, so the observer is told only of
  // differences from that content.
  auto observer = SmartPtr<RecordingObserver>(new RecordingObserver);
  for (const char16_t* key : {u"kept", u"changed", u"removed", u"appeared", u"elsewhere"}) {
    ASSERT_EQ(m_source->Subscribe(key, observer.get()), Base::KOR_OK);
  }
  ASSERT_EQ(m_source->Subscribe(u"changed", observer.get()), Base::KOR_OK);  // no second call

  // `kept` stays at 1 and is silent, `changed` goes from 1 to 2, `removed` is gone and `appeared`
  // is new. `elsewhere` changes in [dlp] and is told as well, since a subscription names a key
  // without a section.
  Write("[base]\nkept=1\nchanged=2\nappeared=x\n[dlp]\nelsewhere=2\n");
  EXPECT_EQ(observer->Keys(),
            (std::vector<std::u16string>{u"appeared", u"changed", u"elsewhere", u"removed"}));
  // The section answers the new content while the observer is told.
  EXPECT_EQ(observer->ValueSeen(u"changed"), u"2");
  EXPECT_EQ(observer->ValueSeen(u"removed"), u"<absent>");

  // A rewrite in place is seen as well; an unchanged file reports nothing.
  observer->Clear();
  Write("[base]\nkept=1\nchanged=3\nappeared=x\n[dlp]\nelsewhere=2\n", /*inPlace=*/true);
  EXPECT_EQ(observer->Keys(), std::vector<std::u16string>{u"changed"});
  observer->Clear();
  Write("[base]\nkept=1\nchanged=3\nappeared=x\n[dlp]\nelsewhere=2\n");
  EXPECT_TRUE(observer->Keys().empty());

  // One Unsubscribe has to be enough for `changed` too, although it was subscribed twice. The last
  // write drops `changed` and alters `kept`, so a subscription left behind would show.
  for (const char16_t* key : {u"kept", u"changed", u"removed", u"appeared", u"elsewhere"}) {
    EXPECT_EQ(m_source->Unsubscribe(key, observer.get()), Base::KOR_OK);
  }
  EXPECT_EQ(m_source->Unsubscribe(u"kept", observer.get()), Base::KOR_E_INVALIDARG);
  observer->Clear();
  Write("[base]\nkept=9\n");
  EXPECT_TRUE(observer->Keys().empty());
}

TEST_F(KorBaseConfigEvents, DeletingTheFileReportsEveryKeyAndRecreatingItReportsThemAgain) {
  Write("[base]\nuser_infos_staff_id=5\n");
  auto observer = SmartPtr<RecordingObserver>(new RecordingObserver);
  ASSERT_EQ(m_source->Subscribe(u"user_infos_staff_id", observer.get()), Base::KOR_OK);
  // A deleted file cannot carry a sync value, so the test waits on its own observer instead of
  // going through Write.
  ASSERT_EQ(unlink(Tree().ConfigFile().c_str()), 0);
  ASSERT_TRUE(observer->WaitFor([](const auto& keys) { return !keys.empty(); }));
  EXPECT_EQ(observer->ValueSeen(u"user_infos_staff_id"), u"<absent>");
  m_sync->Clear();
  observer->Clear();
  Write("[base]\nuser_infos_staff_id=6\n");
  // A file that comes back may be noticed in two steps (created, then written).
  ASSERT_TRUE(observer->WaitFor([](const auto& keys) { return !keys.empty(); }));
  EXPECT_EQ(observer->Keys(), std::vector<std::u16string>{u"user_infos_staff_id"});
  EXPECT_EQ(observer->ValueSeen(u"user_infos_staff_id"), u"6");
  m_source->Unsubscribe(u"user_infos_staff_id", observer.get());
}

TEST_F(KorBaseConfigEvents, TheSourceHoldsItsObserversUntilUnsubscribed) {
  bool destroyed = false;
  RecordingObserver* observer = new RecordingObserver(&destroyed);
  ASSERT_EQ(m_source->Subscribe(u"held", observer), Base::KOR_OK);
  // From here the raw pointer is valid only through the reference the source holds. The
  // Unsubscribe below drops that one, so the observer must not be touched afterwards.
  observer->Release();  // the test's own reference
  EXPECT_FALSE(destroyed);
  Write("[base]\nheld=1\n");
  EXPECT_EQ(observer->Keys(), std::vector<std::u16string>{u"held"});
  EXPECT_EQ(m_source->Unsubscribe(u"held", observer), Base::KOR_OK);
  EXPECT_TRUE(destroyed);
}

TEST_F(KorBaseConfigEvents, AConfigurationFolderThatIsRemovedIsWatchedAgainWhenItReturns) {
  Write("[base]\nuser_infos_staff_id=7\n");
  auto observer = SmartPtr<RecordingObserver>(new RecordingObserver);
  ASSERT_EQ(m_source->Subscribe(u"user_infos_staff_id", observer.get()), Base::KOR_OK);
  const std::string folder = Tree().root + "/conf";
  std::filesystem::remove_all(folder);
  // The observer is not cleared after this, so the counts add up: one notification for the
  // removal, two once the key has returned.
  ASSERT_TRUE(observer->WaitFor([](const auto& keys) { return keys.size() == 1; }));
  EXPECT_EQ(observer->ValueSeen(u"user_infos_staff_id"), u"<absent>");

  std::filesystem::create_directories(folder);
  m_sync->Clear();
  Write("[base]\nuser_infos_staff_id=8\n");  // found again within the retry interval
  // The returning folder may be noticed in two steps (the folder, then the file), so the key can
  // be told after the sync round of this write.
  ASSERT_TRUE(observer->WaitFor([](const auto& keys) { return keys.size() == 2; }));
  EXPECT_EQ(observer->ValueSeen(u"user_infos_staff_id"), u"8");
  m_source->Unsubscribe(u"user_infos_staff_id", observer.get());
}

// A null key, a null observer and a pair that was never subscribed are each refused, so nothing is
// left to unsubscribe at the end.
TEST_F(KorBaseConfigEvents, BadSubscriptionsAreRefused) {
  auto observer = SmartPtr<RecordingObserver>(new RecordingObserver);
  EXPECT_EQ(m_source->Subscribe(nullptr, observer.get()), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(m_source->Subscribe(u"key", nullptr), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(m_source->Unsubscribe(u"never", observer.get()), Base::KOR_E_INVALIDARG);
}

}  // namespace
}  // namespace kortest

// The logger of module.base: the file it writes, threshold and empty lines, the settings record,
// rotation, names, concurrent lines and what survives a crash.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KorBaseTestTree.h"

namespace kortest {
namespace {

// A last line without a newline is returned too, so a line that was cut short still shows up in
// the counts.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A logger bound as the module binds it: name, settings record, threshold 30.
Base::SmartPtr<Base::ILogger> BoundLogger(const char16_t* name,
                                          Base::LoggerSettings settings = {0, 7, 5, 0x500000}) {
  auto logger = Module<Base::ILogger>(u"module.base", Base::IID_ILogger);
  // An expectation, because a gtest assert cannot be used in a function that returns a value. A
  // null logger is handed back, and the caller's own assert ends the test.
  EXPECT_TRUE(logger);
  if (!logger) return logger;
  EXPECT_EQ(logger->RegisterName(name, 0), Base::KOR_OK);
  // The second value of the record is the flags, the third the number of rotated files kept and
  // the fourth the size limit. The default flags, 7, give a file with timestamps and levels, and
  // 0x500000 bytes are 5 MiB.
  EXPECT_EQ(logger->SetSettings(&settings), Base::KOR_OK);
  EXPECT_EQ(logger->SetThreshold(30), Base::KOR_OK);
  return logger;
}

TEST(KorBaseLogger, WritesTimestampedLinesWithTheirLevelAndDropsTheRest) {
  auto logger = BoundLogger(u"LoggerBasic");
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->GetThreshold(), 30);
  EXPECT_EQ(logger->Log(u"[dlp][]KORBase::Logger init succeed.", 30), Base::KOR_OK);
  EXPECT_EQ(logger->Log(u"below the threshold", 29), Base::KOR_OK);
  EXPECT_EQ(logger->Log(u"", 35), Base::KOR_OK);
  EXPECT_EQ(logger->Log(u"查询用户id = 7", 35), Base::KOR_OK);
  EXPECT_EQ(logger->Log(u"two\nlines\r", 30), Base::KOR_OK);
  EXPECT_EQ(logger->Log(nullptr, 35), Base::KOR_E_INVALIDARG);

  std::vector<std::string> lines = Lines(Tree().LogFile("LoggerBasic"));
  // Six calls leave three lines. The line at level 29 and the empty one are dropped although the
  // call answers KOR_OK, and null is refused. A level equal to the threshold, 30, is written.
  ASSERT_EQ(lines.size(), 3u);
  // Group 1 is the level and group 2 the text. Line breaks inside a text are expected as a
  // backslash and a letter, so that one call stays one line.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (.*)$)");
  const std::pair<const char*, const char*> kExpected[] = {
      {"30", "[dlp][]KORBase::Logger init succeed."},
      {"35", "查询用户id = 7"},
      {"30", "two\\nlines\\r"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
    EXPECT_EQ(m[1], kExpected[i].first);
    EXPECT_EQ(m[2], kExpected[i].second);
  }
}

// The local date and time of the moment of the call, to the millisecond, across changes of the
// second (a line's time is formatted once per second and thread).
std::string StampNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // The division cuts and does not round, so 999999999 nanoseconds give 999 and never 1000. Each
  // part has a fixed width, so comparing two stamps as text compares their times.
  snprintf(stamp + n, sizeof(stamp) - n, ".%03ld", long(now.tv_nsec / 1000000));
  return stamp;
}

TEST(KorBaseLogger, EachLineCarriesTheTimeItWasLoggedAt) {
  auto logger = BoundLogger(u"LoggerTimes");
  ASSERT_TRUE(logger);
  std::vector<std::pair<std::string, std::string>> windows;  // before and after each call
  // Sixty rounds of at least 23 milliseconds take 1380 or more, so the run has to pass into
  // another second. The assert on the first 19 characters, the stamp without its milliseconds,
  // confirms that.
  for (int i = 0; i < 60; ++i) {
    const std::string before = StampNow();
    ASSERT_EQ(logger->Log(u"a line", 30), Base::KOR_OK);
    windows.emplace_back(before, StampNow());
    std::this_thread::sleep_for(std::chrono::milliseconds(23));
  }
  std::vector<std::string> lines = Lines(Tree().LogFile("LoggerTimes"));
  ASSERT_EQ(lines.size(), windows.size());
  ASSERT_NE(windows.front().first.substr(0, 19), windows.back().second.substr(0, 19));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Date, space, time and milliseconds take 10 + 1 + 8 + 4 = 23 characters. Equality is allowed
    // at both ends, because a call can begin and end within one millisecond.
    const std::string stamp = lines[i].substr(0, 23);
    EXPECT_LE(windows[i].first, stamp) << i;
    EXPECT_LE(stamp, windows[i].second) << i;
  }
}

TEST(KorBaseLogger, SettingsFlagsShapeTheLine) {
  struct Case {
    const char16_t* name;
    const char* file;
    uint32_t flags;
    const char* expected;  // null: no file
  };
  // Each row has its own logger name and so its own file, since the whole content is compared.
  // Without kLogToFile the call still answers KOR_OK.
  const Case kCases[] = {
      {u"FlagsPlain", "FlagsPlain", Base::kLogToFile, "plain text\n"},
      {u"FlagsLevel", "FlagsLevel", Base::kLogToFile | Base::kLogLevelWord, "[31] plain text\n"},
      {u"FlagsNoFile", "FlagsNoFile", Base::kLogTimestamp | Base::kLogLevelWord, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    auto logger = BoundLogger(c.name, {0, c.flags, 5, 0x500000});
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->Log(u"plain text", 31), Base::KOR_OK);
    if (c.expected == nullptr) {
      EXPECT_FALSE(FileExists(Tree().LogFile(c.file)));
    } else {
      EXPECT_EQ(ReadFile(Tree().LogFile(c.file)), c.expected);
    }
  }
  auto logger = Module<Base::ILogger>(u"module.base", Base::IID_ILogger);
  EXPECT_EQ(logger->SetSettings(nullptr), Base::KOR_E_INVALIDARG);
}

TEST(KorBaseLogger, NamesThatAreNotPlainFileNamesAreRefused) {
  auto logger = Module<Base::ILogger>(u"module.base", Base::IID_ILogger);
  ASSERT_TRUE(logger);
  // Refused are the empty name, both kinds of slash, a leading dot, a space, letters outside ASCII
  // and a name that is too long. A dot further in is accepted, as Channel_Guard-2.x shows below.
  for (const char16_t* bad :
       {u"", u"../escape", u"a/b", u"a\\b", u".hidden", u"sp ace", u"名字",
        u"0123456789012345678901234567890123456789012345678901234567890123456789"}) {
    EXPECT_EQ(logger->RegisterName(bad, 0), Base::KOR_E_INVALIDARG);
  }
  EXPECT_EQ(logger->RegisterName(nullptr, 0), Base::KOR_E_INVALIDARG);
  EXPECT_EQ(logger->RegisterName(u"Channel_Guard-2.x", 0), Base::KOR_OK);
  EXPECT_FALSE(FileExists(Tree().root + "/var/escape.log"));
}

TEST(KorBaseLogger, RotatesBeforeALineWouldPassTheSizeLimit) {
  constexpr uint32_t kMaxSize = 200;
  // With kLogToFile alone, no timestamp or level adds to the 50 bytes of a line. Four lines make
  // exactly 200 bytes, which is still allowed, and the fifth goes to a new file.
  auto logger = BoundLogger(u"Rotating", {0, Base::kLogToFile, 2, kMaxSize});
  ASSERT_TRUE(logger);
  const std::u16string line(49, u'x');  // 50 bytes with its newline: four lines per file
  for (int i = 0; i < 14; ++i) {
    std::u16string text = line;
    text[0] = u'a' + i;
    ASSERT_EQ(logger->Log(text.c_str(), 30), Base::KOR_OK);
  }
  const std::string base = Tree().LogFile("Rotating");
  EXPECT_FALSE(FileExists(base + ".3"));
  // Newest last: lines 12-13 in the file, 8-11 in .1, 4-7 in .2; 0-3 are gone.
  const std::pair<std::string, std::string> kFiles[] = {
      {base, "mn"}, {base + ".1", "ijkl"}, {base + ".2", "efgh"}};
  for (const auto& [path, firsts] : kFiles) {
    std::vector<std::string> lines = Lines(path);
    // An assert, because the loop below uses the line's index in firsts as well.
    ASSERT_EQ(lines.size(), firsts.size()) << path;
    EXPECT_LE(ReadFile(path).size(), kMaxSize);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], firsts[i] + std::string(48, 'x')) << path;
    }
  }
}

// Threads that log at once write whole lines, also while the file rotates under them: every line
// is in one of the files, whole, and no file passes the size limit.
TEST(KorBaseLogger, ConcurrentLinesAreWrittenWhole) {
  struct Case {
    const char16_t* name;
    const char* file;
    Base::LoggerSettings settings;
    int files;  // the log file and its rotated files to read
  } cases[] = {
      {u"Concurrent", "Concurrent", {0, 7, 5, 0x500000}, 1},
      {u"ConcurrentRotating", "ConcurrentRotating", {0, 7, 40, 256 * 1024}, 41},
  };
  for (const Case& c : cases) {
    auto logger = BoundLogger(c.name, c.settings);
    ASSERT_TRUE(logger);
    constexpr int kThreads = 8;
    // The 1600 lines have 100 to 5095 letters each, about 3.5 MB together. That fits into the 5
    // MiB of the first case without rotation. In the second it fills some 14 files of 256 KiB,
    // well below the 40 kept, so rotation may not cost a line.
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) {
          std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(size_t(100 + (i * 37) % 5000), char('a' + t));
          // Widening char by char gives correct UTF-16 here because the text is plain ASCII.
          std::u16string wide(text.begin(), text.end());
          logger->Log(wide.c_str(), 30);
        }
      });
    }
    for (auto& thread : threads) thread.join();

    const std::regex shape(R"(^.{23} \[30\] thread (\d) line (\d+) ([a-h]+)$)");
    std::set<std::pair<int, int>> seen;
    const std::string base = Tree().LogFile(c.file);
    for (int f = 0; f < c.files; ++f) {
      const std::string path = f == 0 ? base : base + "." + std::to_string(f);
      // Rotated files are numbered without gaps, so the first one missing ends the search.
      if (f > 0 && !FileExists(path)) break;
      EXPECT_LE(ReadFile(path).size(), c.settings.maxFileSize) << path;
      for (const std::string& line : Lines(path)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << path << ": " << line.substr(0, 80);
        int t = std::stoi(m[1]);
        int i = std::stoi(m[2]);
        EXPECT_EQ(m[3].str(), std::string(size_t(100 + (i * 37) % 5000), char('a' + t)));
        EXPECT_TRUE(seen.insert({t, i}).second);
      }
    }
    std::set<std::pair<int, int>> expected;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kLines; ++i) expected.insert({t, i});
    }
    // Log's answers are not checked in the threads, so a line that was refused or lost is noticed
    // here.
    EXPECT_EQ(seen, expected) << "lost lines in " << base;
  }
}

TEST(KorBaseLogger, ALineLoggedBeforeACrashIsInTheFile) {
  auto logger = BoundLogger(u"Crashing");
  ASSERT_TRUE(logger);
  // The child logs through its own copy of the logger, so the crash ends the child and not the
  // test run.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    logger->Log(u"last words", 35);
    // This signal cannot be caught, so whatever the logger still held in the process's memory
    // would be gone. The line has to be handed to the system before Log returns.
    raise(SIGKILL);  // no exit handlers, no buffers flushed
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Shows that the child died by the signal and did not get as far as _exit.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> lines = Lines(Tree().LogFile("Crashing"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[35] last words"), std::string::npos);
}

}  // namespace
}  // namespace kortest

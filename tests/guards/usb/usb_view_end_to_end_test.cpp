// The guarded view of a volume end to end: real FUSE views over a temporary folder, the real host
// with the demo policy (PROJECT-ORCHID blocks), and the programs users copy with.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/guards/usb/UsbWorld.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// Copies files onto a guarded folder with cp, rsync, mv and plain system calls, then checks what
// really landed. Writes go through the view (InView), where the bytes are staged and the host
// decides when a descriptor is closed; the outcome is read through a second window beneath the
// view (OnVolume). A test makes its world with Start, or builds it by hand when something must
// happen before the host or the guard starts. The order is always world, host, guard, because the
// policy has to be loaded before the first write.
const std::string kClean = "quarterly figures, nothing secret\n";
// Carries the keyword that the demo policy blocks. Appended to clean text it makes the whole file
// blocked, which the append and duplicate-descriptor tests rely on.
const std::string kBlocked = "the PROJECT-ORCHID launch plan\n";

// Holds one world for each test, null until the test makes it. SetUp skips the test where FUSE or
// root is missing.
class UsbView : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FuseUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Starts the host and guards the volume; `usbSettings` are lines of [usb].
  void Start(const std::string& usbSettings = "") {
    world_ = std::make_unique<UsbWorld>(usbSettings);
    // An ASSERT inside a helper returns from that helper alone, so each call is wrapped to stop
    // here. Without the wrapper a failed host start would go on to guard the volume.
    ASSERT_NO_FATAL_FAILURE(world_->StartHost());
    ASSERT_NO_FATAL_FAILURE(world_->Guard());
  }
  void TearDown() override {
    // Runs for skipped tests too, where no world was made. UsbWorld's destructor calls the same
    // teardown again and then finds nothing left to do.
    if (world_ != nullptr) world_->TearDown();
  }
  // No temporary commit file and no stray entry beyond `expected` on the real volume folder.
  void ExpectVolumeHolds(const std::vector<std::string>& expected, const std::string& sub = "") {
    // VolumeEntries returns sorted names, so the expected ones are sorted as well and callers may
    // list them in any order.
    std::vector<std::string> sorted(expected);
    std::sort(sorted.begin(), sorted.end());
    // Compares the complete listing, hidden names included, so a leftover commit file fails the
    // test. A folder that cannot be read lists as empty, so an empty expectation does not prove
    // that `sub` exists.
    EXPECT_EQ(world_->VolumeEntries(sub), sorted) << world_->GuardLog();
  }
  std::unique_ptr<UsbWorld> world_;
};

struct CopyCase {
  // Becomes part of the test's name, where gtest accepts letters, digits and underscores, and part
  // of the source's name on /dev/shm.
  const char* name;
  std::vector<std::string> command;  // {SRC} and {DST} are replaced
  bool blocked;
  bool sourceMoves;  // mv: the source is gone after a passed move
};
// Lets gtest print the case by name instead of as raw bytes. It is found through the argument's
// type, so it must stay in the same namespace as the struct.
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class UsbCopy : public UsbView, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(UsbCopy, LandsOnlyWhenTheHostPasses) {
  const CopyCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  // mv from another file system: the source lives on /dev/shm (tmpfs), not beside the volume.
  const std::string source =
      c.sourceMoves ? "/dev/shm/cgt19mv." + std::to_string(getpid()) + "." + c.name + ".txt"
                    : world_->Source("report.txt", "");
  // Opening truncates, so this fills the empty file that Source made, or creates the one on
  // /dev/shm.
  std::ofstream(source, std::ios::binary) << (c.blocked ? kBlocked : kClean);
  std::vector<std::string> command;
  for (const std::string& arg : c.command) {
    // A placeholder is replaced when it is the whole argument; one inside a longer argument would
    // be passed on as it stands.
    command.push_back(arg == "{SRC}"   ? source
                      : arg == "{DST}" ? world_->InView("report.txt")
                                       : arg);
  }
  const CommandRun run = world_->Run(command);
  const std::string program = c.command[0];
  if (c.blocked) {
    EXPECT_NE(run.status, 0) << run.output;
    // The refusal reaches the program as EACCES, and RunCommand collects standard error together
    // with standard output, so the program's own message can be checked.
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
    ExpectVolumeHolds({});
    EXPECT_FALSE(fs::exists(world_->InView("report.txt")));
    // Searches by the volume's prefix and not by report.txt, because rsync writes under a
    // temporary name first and the incident may carry that one.
    const std::string incident = world_->IncidentFor(world_->volume() + "/");
    EXPECT_EQ(IncidentString(incident, "process_name"), program) << incident;
    EXPECT_TRUE(fs::exists(source)) << "a blocked move keeps its source";
  } else {
    EXPECT_EQ(run.status, 0) << run.output << world_->GuardLog();
    ExpectVolumeHolds({"report.txt"});
    // Both windows must agree: the bytes are on the volume itself, and the view shows the same
    // ones after the commit.
    EXPECT_EQ(ReadFile(world_->OnVolume("report.txt")), kClean);
    EXPECT_EQ(ReadFile(world_->InView("report.txt")), kClean);
    // Across file systems mv copies first and deletes the source afterwards, so the source goes
    // once the copy has passed. A refused copy leaves it, as the other branch checks.
    EXPECT_EQ(fs::exists(source), !c.sourceMoves);
  }
  // A passed move has removed the source already, hence the error code that nobody reads. The file
  // on /dev/shm lies outside the world's folders, so it has to be removed here.
  std::error_code ec;
  fs::remove(source, ec);
  EXPECT_TRUE(world_->NothingStaged());
}

// Each program runs once with clean and once with blocked content. The two flags in a row are
// `blocked` and `sourceMoves`, in that order.
INSTANTIATE_TEST_SUITE_P(
    Programs, UsbCopy,
    ::testing::Values(CopyCase{"cp_clean", {"cp", "{SRC}", "{DST}"}, false, false},
                      CopyCase{"cp_blocked", {"cp", "{SRC}", "{DST}"}, true, false},
                      CopyCase{"rsync_clean", {"rsync", "{SRC}", "{DST}"}, false, false},
                      CopyCase{"rsync_blocked", {"rsync", "{SRC}", "{DST}"}, true, false},
                      CopyCase{"mv_clean", {"mv", "{SRC}", "{DST}"}, false, true},
                      CopyCase{"mv_blocked", {"mv", "{SRC}", "{DST}"}, true, true}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(UsbView, BlockedIncidentNamesProcessFileAndDestination) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string source = world_->Source("plan.txt", kBlocked);
  ASSERT_NE(world_->Run({"cp", source, world_->InView("plan.txt")}).status, 0);
  // Asks for the full destination, which works because cp writes straight to the final name.
  // IncidentFor keeps looking for a while, as the report is written after the reply.
  const std::string incident = world_->IncidentFor(world_->InView("plan.txt"));
  ASSERT_FALSE(incident.empty()) << world_->GuardLog();
  EXPECT_EQ(IncidentString(incident, "process_name"), "cp");
  EXPECT_NE(incident.find("plan.txt"), std::string::npos) << "the file's own name";
  // The record holds JSON inside a JSON string, so its inner quotes carry backslashes, and the
  // pattern must match them. The account is root because these tests are skipped for anyone else.
  EXPECT_NE(incident.find("\\\"app_account\\\": \\\"root\\\""), std::string::npos) << incident;
  EXPECT_NE(world_->GuardLog().find("blocked: " + world_->InView("plan.txt") + " (process cp"),
            std::string::npos)
      << world_->GuardLog();
}

// A second local account, made for one test and removed after it.
class TestAccount {
 public:
  // The process id keeps parallel runs apart, and the remainder keeps the name short: 1234567
  // gives cgt19v234567. The account gets no home, no group of its own and no login shell. If
  // useradd fails, made() stays false and the test should skip.
  explicit TestAccount(const UsbWorld& world)
      : world_(world), name_("cgt19v" + std::to_string(getpid() % 1000000)) {
    made_ = world_.Run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name_}).status == 0;
  }
  // Deletes the account only if this object created it, so an existing account of that name is
  // left alone.
  ~TestAccount() {
    if (made_) world_.Run({"userdel", name_});
  }
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  // The output of id ends in a newline, where stoul stops. Without a number it throws, so ask only
  // when made() is true.
  uid_t uid() const { return std::stoul(world_.Run({"id", "-u", name_}).output); }
  // Takes the command by value because it is put behind the runuser prefix. The -- ends runuser's
  // own options, so those of the command reach the command.
  CommandRun Run(std::vector<std::string> command) const {
    command.insert(command.begin(), {"runuser", "-u", name_, "--"});
    return world_.Run(command);
  }

 private:
  // A reference, so the world must outlive the account. As a local of the test body the account
  // goes before the fixture's teardown.
  const UsbWorld& world_;
  std::string name_;
  bool made_ = false;
};

TEST_F(UsbView, AnOrdinaryAccountKeepsTheVolumesPermissionsAndIsNamedInTheIncident) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TestAccount user(*world_);
  if (!user.made()) GTEST_SKIP() << "cannot add a local account here";
  // The account reaches the view and its own sources, nothing else of the test's folders.
  ASSERT_EQ(::chmod(world_->scratch().c_str(), 0755), 0);
  const std::string clean = world_->Source("clean.txt", kClean);
  const std::string blocked = world_->Source("plan.txt", kBlocked);
  ASSERT_EQ(::chmod((world_->scratch() + "/outside").c_str(), 0755), 0);
  std::ofstream(world_->InView("private.txt")) << kClean;
  ASSERT_EQ(::chmod(world_->InView("private.txt").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(world_->InView("shared")));
  // Set with chmod because the mode of a newly made folder is cut down by the umask.
  ASSERT_EQ(::chmod(world_->InView("shared").c_str(), 0777), 0);

  // The file is root's with mode 0600, so reading it through the view must fail just as it would
  // on the bare volume.
  const CommandRun peek = user.Run({"cat", world_->InView("private.txt")});
  EXPECT_NE(peek.status, 0);
  EXPECT_NE(peek.output.find("Permission denied"), std::string::npos) << peek.output;
  // The content is clean, so this refusal comes from the folder's permissions and not from the
  // policy.
  EXPECT_NE(user.Run({"cp", clean, world_->InView("mine.txt")}).status, 0)
      << "the volume's top folder is root's";

  EXPECT_EQ(user.Run({"cp", clean, world_->InView("shared/clean.txt")}).status, 0)
      << world_->GuardLog();
  struct stat st;
  // Looks beneath the view for the real owner. The guard was started by root, so without handing
  // the file over, it would belong to root.
  ASSERT_EQ(::stat(world_->OnVolume("shared/clean.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid()) << "the writer owns what it wrote";

  EXPECT_NE(user.Run({"cp", blocked, world_->InView("shared/plan.txt")}).status, 0);
  EXPECT_FALSE(world_->ExistsOnVolume("shared/plan.txt"));
  const std::string incident = world_->IncidentFor(world_->InView("shared/plan.txt"));
  EXPECT_EQ(IncidentString(incident, "process_name"), "cp") << incident;
  EXPECT_NE(incident.find("\\\"app_account\\\": \\\"" + user.name() + "\\\""), std::string::npos)
      << incident;
}

TEST_F(UsbView, OverwritingWithBlockedContentKeepsTheOldFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The temporary stream is closed at the end of the statement, and the decision falls within that
  // close, so the next line can already read the result.
  std::ofstream(world_->InView("notes.txt")) << kClean;  // through the view: a clean write
  ASSERT_EQ(ReadFile(world_->OnVolume("notes.txt")), kClean) << world_->GuardLog();
  // A mode unlike the usual 0644, so the last check can tell a kept mode from a default one.
  ASSERT_EQ(::chmod(world_->InView("notes.txt").c_str(), 0640), 0);
  const std::string source = world_->Source("notes.txt", kBlocked);
  // The two programs replace a file differently: cp truncates and rewrites it in place, rsync
  // writes a temporary file and renames it over the old one. Neither way may lose the old content.
  for (const char* program : {"cp", "rsync"}) {
    SCOPED_TRACE(program);
    EXPECT_NE(world_->Run({program, source, world_->InView("notes.txt")}).status, 0);
    EXPECT_EQ(ReadFile(world_->OnVolume("notes.txt")), kClean);
    ExpectVolumeHolds({"notes.txt"});
  }
  // A clean overwrite replaces it and keeps the file's mode.
  std::ofstream(source, std::ios::trunc) << "a newer clean version\n";
  EXPECT_EQ(world_->Run({"cp", source, world_->InView("notes.txt")}).status, 0);
  EXPECT_EQ(ReadFile(world_->OnVolume("notes.txt")), "a newer clean version\n");
  struct stat st;
  ASSERT_EQ(::stat(world_->OnVolume("notes.txt").c_str(), &st), 0);
  // The commit puts new content in place of the old file, so the mode has to be carried over for
  // 0640 to survive.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(UsbView, AppendingAndPartialWritesAreDecidedOnTheWholeFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::ofstream(world_->InView("log.txt")) << kClean;
  ASSERT_EQ(ReadFile(world_->OnVolume("log.txt")), kClean);
  {
    std::ofstream append(world_->InView("log.txt"), std::ios::app);
    append << "and a clean line\n";
  }
  // Just the added line was written, yet the volume holds old and new text together, so what is
  // staged for an append must include the existing content.
  EXPECT_EQ(ReadFile(world_->OnVolume("log.txt")), kClean + "and a clean line\n");
  // Appending the keyword makes the whole file blocked: the volume keeps the last passed one.
  std::ofstream(world_->InView("log.txt"), std::ios::app) << kBlocked;
  // The stream's destructor drops the error of a refused close, so the unchanged file on the
  // volume is the evidence here.
  EXPECT_EQ(ReadFile(world_->OnVolume("log.txt")), kClean + "and a clean line\n");
}

TEST_F(UsbView, MetadataRenamesAndDeletesPassStraightThrough) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Written through the second window, past the guard, since blocked content could not get there
  // through the view.
  std::ofstream(world_->OnVolume("old.txt")) << kBlocked;  // already on the stick: readable
  EXPECT_EQ(ReadFile(world_->InView("old.txt")), kBlocked);
  ASSERT_TRUE(fs::create_directory(world_->InView("dir")));
  // A rename within the volume brings no new content, so it is not decided: even blocked text
  // keeps its bytes under the new name.
  fs::rename(world_->InView("old.txt"), world_->InView("dir/renamed.txt"));
  EXPECT_EQ(ReadFile(world_->OnVolume("dir/renamed.txt")), kBlocked);
  ASSERT_EQ(::chmod(world_->InView("dir/renamed.txt").c_str(), 0600), 0);
  struct stat st;
  ASSERT_EQ(::stat(world_->OnVolume("dir/renamed.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::symlink("renamed.txt", world_->InView("dir/link").c_str()), 0);
  // The link's target is stored as given, relative, and is not rewritten to a path in the view or
  // beneath it.
  EXPECT_EQ(fs::read_symlink(world_->OnVolume("dir/link")), "renamed.txt");
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(world_->InView("dir"))) {
    listed.push_back(e.path().filename().string());
  }
  // Folder entries come in no fixed order, so they are sorted before the comparison.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"link", "renamed.txt"}));
  fs::remove(world_->InView("dir/link"));
  fs::remove(world_->InView("dir/renamed.txt"));
  // fs::remove deletes a folder only when it is empty, so the link and the file go first.
  fs::remove(world_->InView("dir"));
  ExpectVolumeHolds({});
}

// Writes `text` to the open descriptor; true when all of it was taken.
bool WriteAll(int fd, const std::string& text) {
  // Makes one call and does not retry: a short write counts as failure, and so does an error,
  // since -1 never equals a size.
  return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
}

TEST_F(UsbView, FilesBeingWrittenFollowRenamesAndDeletes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // An editor's pattern: write a temporary name, rename it over the real one, close.
  int fd = ::open(world_->InView("draft.tmp").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, kClean));
  // The descriptor is still open, so no verdict has fallen yet. The pending file must follow its
  // new name, or the close would commit it as draft.tmp.
  ASSERT_EQ(::rename(world_->InView("draft.tmp").c_str(), world_->InView("draft.txt").c_str()), 0)
      << std::strerror(errno);
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(ReadFile(world_->OnVolume("draft.txt")), kClean);
  // A file deleted before its close never lands.
  fd = ::open(world_->InView("gone.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, kClean));
  // With its name gone the file has no destination. The close still succeeds, and the staged bytes
  // are dropped.
  EXPECT_EQ(::unlink(world_->InView("gone.txt").c_str()), 0);
  EXPECT_EQ(::close(fd), 0);
  // Also shows that neither draft.tmp nor gone.txt was left behind.
  ExpectVolumeHolds({"draft.txt"});
  EXPECT_TRUE(world_->NothingStaged());
}

TEST_F(UsbView, EveryCloseOfADuplicatedDescriptorDecides) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int fd = ::open(world_->InView("dup.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Both descriptors share one open file and one write position. The kernel tells a FUSE file
  // system about each close, so each can have a verdict of its own.
  const int copy = ::dup(fd);
  ASSERT_TRUE(WriteAll(fd, kClean));
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(ReadFile(world_->OnVolume("dup.txt")), kClean);
  // More bytes through the other descriptor: its close decides again, and reports the block.
  ASSERT_TRUE(WriteAll(copy, kBlocked));
  // Cleared so that the value checked below comes from this close and not from an earlier call.
  errno = 0;
  EXPECT_EQ(::close(copy), -1);
  EXPECT_EQ(errno, EACCES);
  // The second verdict refuses the longer version, and the one passed at the first close stays.
  EXPECT_EQ(ReadFile(world_->OnVolume("dup.txt")), kClean);
}

TEST_F(UsbView, TenConcurrentWritersEachGetTheirOwnVerdict) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr int kWriters = 10;
  std::vector<std::string> sources;
  for (int i = 0; i < kWriters; ++i) {
    // Even numbers are clean, odd ones blocked. The number at the end makes each content unique,
    // so bytes or verdicts swapped between writers would show.
    sources.push_back(world_->Source("f" + std::to_string(i) + ".txt",
                                     (i % 2 == 0 ? kClean : kBlocked) + std::to_string(i)));
  }
  std::vector<int> statuses(kWriters, -1);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it. RunCommand numbers its
    // output files atomically, so parallel runs do not share one.
    writers.emplace_back([&, i] {
      statuses[i] =
          world_->Run({"cp", sources[i], world_->InView("f" + std::to_string(i) + ".txt")}).status;
    });
  }
  // All writers must be done before their statuses are read and the volume is listed.
  for (auto& t : writers) t.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kWriters; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "f" + std::to_string(i) + ".txt";
    if (i % 2 == 0) {
      EXPECT_EQ(statuses[i], 0);
      EXPECT_EQ(ReadFile(world_->OnVolume(name)), kClean + std::to_string(i));
      expected.push_back(name);
    } else {
      EXPECT_NE(statuses[i], 0);
    }
  }
  // With ten writers this leaves f0, f2, f4, f6 and f8.
  ExpectVolumeHolds(expected);
  EXPECT_TRUE(world_->NothingStaged());
}

TEST_F(UsbView, GrantedFilePassesItsCountThenIsBlocked) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string source = world_->Source("released.txt", kBlocked);
  // 1001 is the staff id that UsbWorld writes into the agent's settings; a grant for another id
  // would not fit the user of this tree.
  const std::string added = world_->Tool(
      "dlpagent", {"grant", "add", "--staff", "1001", "--file", source, "--count", "2"});
  ASSERT_NE(added.find("1kmd5="), std::string::npos) << added;
  for (int use = 1; use <= 2; ++use) {
    SCOPED_TRACE(use);
    // Each copy gets a new name, so the grant cannot depend on the destination. The first two uses
    // spend it, and the third is blocked again.
    const std::string name = "copy" + std::to_string(use) + ".txt";
    EXPECT_EQ(world_->Run({"cp", source, world_->InView(name)}).status, 0) << world_->GuardLog();
    EXPECT_EQ(ReadFile(world_->OnVolume(name)), kBlocked);
  }
  EXPECT_NE(world_->Run({"cp", source, world_->InView("copy3.txt")}).status, 0);
  EXPECT_FALSE(world_->ExistsOnVolume("copy3.txt"));
}

struct ConfirmCase {
  const char* name;
  const char* answer;  // the user's scripted answer to the confirmation window
  bool passes;
};
void PrintTo(const ConfirmCase& c, std::ostream* out) { *out << c.name; }

class UsbConfirm : public UsbView, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(UsbConfirm, TheUsersAnswerDecides) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Queued before the copy, because cp's close waits for the decision and the answer must be ready
  // by then. Comparing the reply makes sure it was queued for the right type.
  ASSERT_EQ(
      world_->Tool("dlpagent", {"popup", "script", "--type", "2", "--answer", GetParam().answer}),
      "queued for window type 2");
  // A resident identity number: the demo policy asks the user.
  const std::string source =
      world_->Source("hire.txt", "New hire, resident identity number 11010519491231002X\n");
  const CommandRun run = world_->Run({"cp", source, world_->InView("hire.txt")});
  // The program's result and the volume must both follow the answer: a refusal that still left the
  // file there would fail the next check.
  EXPECT_EQ(run.status == 0, GetParam().passes) << run.output << world_->GuardLog();
  EXPECT_EQ(world_->ExistsOnVolume("hire.txt"), GetParam().passes);
}

// Just the answer with res 1 lets the file pass. Running out of time (2) ends like a refusal (0).
INSTANTIATE_TEST_SUITE_P(
    Answers, UsbConfirm,
    ::testing::Values(ConfirmCase{"send_anyway", R"({"res":"1","reason":"onboarding papers"})",
                                  true},
                      ConfirmCase{"do_not_send", R"({"res":"0","reason":""})", false},
                      ConfirmCase{"no_answer_in_time", R"({"res":"2","reason":""})", false}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

struct UnreachableCase {
  const char* name;
  const char* setting;  // the [usb] lines
  bool passes;
};
void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }

class UsbUnreachable : public UsbView, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UsbUnreachable, TheSettingDecidesWhenTheHostIsStopped) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().setting));
  // Stopped after guarding, so the view is up and has nobody to ask. The setting was read from the
  // configuration written when the world was made.
  world_->StopHost();
  const std::string source = world_->Source("clean.txt", kClean);
  const CommandRun run = world_->Run({"cp", source, world_->InView("clean.txt")});
  EXPECT_EQ(run.status == 0, GetParam().passes) << run.output;
  EXPECT_EQ(world_->ExistsOnVolume("clean.txt"), GetParam().passes);
  // Expected for the passing case too: it shows that the file passed by the setting and not by a
  // verdict.
  EXPECT_NE(world_->GuardLog().find("no decision from the host"), std::string::npos)
      << world_->GuardLog();
  ExpectVolumeHolds(GetParam().passes ? std::vector<std::string>{"clean.txt"}
                                      : std::vector<std::string>{});
}

// The empty setting must behave like "block", which pins the default.
INSTANTIATE_TEST_SUITE_P(Settings, UsbUnreachable,
                         ::testing::Values(UnreachableCase{"default_blocks", "", false},
                                           UnreachableCase{"block", "unreachable = block", false},
                                           UnreachableCase{"pass", "unreachable = pass", true}),
                         [](const ::testing::TestParamInfo<UnreachableCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(UsbView, FullStagingAreaIsAClearErrorAndNothingLands) {
  ASSERT_NO_FATAL_FAILURE(Start("staging_quota_mb = 1"));
  // 3 MiB against a quota of 1 MB, so the copy runs out of staging space partway.
  const std::string big = world_->Source("big.txt", std::string(3 << 20, 'a'));
  const CommandRun run = world_->Run({"cp", big, world_->InView("big.txt")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
  ExpectVolumeHolds({});
  EXPECT_NE(world_->GuardLog().find("staging area full"), std::string::npos) << world_->GuardLog();
  // The quota is free again for a file that fits.
  const std::string small = world_->Source("small.txt", kClean);
  // Would fail if the bytes staged by the refused copy still counted against the quota.
  EXPECT_EQ(world_->Run({"cp", small, world_->InView("small.txt")}).status, 0);
  ExpectVolumeHolds({"small.txt"});
}

TEST_F(UsbView, OneGibibyteCleanFileIsStreamedThrough) {
  // Built by hand instead of with Start, because the engine's limits must be written before the
  // host first starts.
  world_ = std::make_unique<UsbWorld>();
  // 2 GiB, twice the size of the file, so neither limit cuts the scan short.
  ASSERT_NO_FATAL_FAILURE(world_->LetEngineRead(2ull << 30));
  ASSERT_NO_FATAL_FAILURE(world_->StartHost());
  ASSERT_NO_FATAL_FAILURE(world_->Guard());
  // Clean text in 1 MiB blocks, written quickly; the copy streams it through staging and scan.
  const std::string source = world_->Source("large.txt", "");
  {
    std::string block;
    while (block.size() < (1u << 20)) block += "line of ordinary clean text for the large file\n";
    // The loop may run past the end by part of a line. Cut to exactly 1 MiB, 1024 blocks make
    // exactly 1 GiB, which the size check below expects.
    block.resize(1u << 20);
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 1024; ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  ASSERT_EQ(fs::file_size(source), 1ull << 30);
  const CommandRun run = world_->Run({"cp", source, world_->InView("large.txt")});
  EXPECT_EQ(run.status, 0) << run.output << world_->GuardLog();
  // A zero status alone does not show how the verdict came about; the log line shows that a scan
  // ran to its end without a hit.
  EXPECT_NE(world_->tree().Log().find("scan end:content is not hit."), std::string::npos)
      << "the whole file was scanned";
  ASSERT_TRUE(world_->ExistsOnVolume("large.txt"));
  EXPECT_EQ(fs::file_size(world_->OnVolume("large.txt")), 1ull << 30);
  // cmp compares the files piece by piece, where ReadFile would hold both gigabytes in memory.
  EXPECT_EQ(world_->Run({"cmp", source, world_->OnVolume("large.txt")}).status, 0);
  fs::remove(source);
  ExpectVolumeHolds({"large.txt"});
  EXPECT_TRUE(world_->NothingStaged());
}

TEST_F(UsbView, UnguardLeavesTheVolumeAsItWas) {
  world_ = std::make_unique<UsbWorld>();
  ASSERT_NO_FATAL_FAILURE(world_->StartHost());
  std::ofstream(world_->volume() + "/before.txt") << kClean;
  // Taken before the guard starts, as the state to return to. The second window is mounted on
  // another folder, so it does not appear in this list.
  const std::vector<std::string> mountsBefore = MountsAt(world_->volume());
  ASSERT_NO_FATAL_FAILURE(world_->Guard());
  const std::string listed = world_->Tool("dlpagent", {"usb", "list"});
  EXPECT_NE(listed.find(world_->volume() + "\t"), std::string::npos) << listed;
  // Guarding twice is reported and must not stack a second view, which a single unguard would
  // leave behind.
  EXPECT_NE(world_->Tool("dlpagent", {"usb", "guard", world_->volume()}).find("guarded already"),
            std::string::npos);
  std::ofstream(world_->InView("during.txt")) << kClean;
  EXPECT_EQ(world_->Unguard(), "unguarded " + world_->volume());
  EXPECT_FALSE(ViewMountedAt(world_->volume()));
  // Compares whole mount-table lines, so a leftover mount or a changed one would show.
  EXPECT_EQ(MountsAt(world_->volume()), mountsBefore);
  EXPECT_EQ(ReadFile(world_->volume() + "/before.txt"), kClean);
  // Written through the view and now read from the plain folder: passed files are on the volume
  // itself and do not depend on the view.
  EXPECT_EQ(ReadFile(world_->volume() + "/during.txt"), kClean);
  EXPECT_EQ(world_->Tool("dlpagent", {"usb", "list"}).find(world_->volume()), std::string::npos);
  EXPECT_TRUE(world_->NothingStaged());
  // A second unguard finds nothing to take away and says so.
  EXPECT_NE(world_->Unguard().find("is not guarded"), std::string::npos);
}

TEST_F(UsbView, AKilledGuardLeavesTheVolumeClosedUntilUnguarded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::ofstream(world_->OnVolume("kept.txt")) << kClean;
  // The line of this test's view (other tests' views are listed too).
  const std::string listed = "\n" + world_->Tool("dlpagent", {"usb", "list"});
  // The tab closes the path, so a volume whose path merely begins the same way is not taken for
  // this one.
  const size_t line = listed.find("\n" + world_->volume() + "\t");
  ASSERT_NE(line, std::string::npos) << listed;
  // `line` is the position of the newline, so 2 more than the path's length skips newline, path
  // and tab. With the path /tmp/v (6 characters) at 0, the number starts at 8.
  const pid_t daemon = pid_t(std::stol(listed.substr(line + world_->volume().size() + 2)));
  // kill treats 0 and negative numbers as whole groups of processes, so a misread number must stop
  // the test here.
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  // Nothing is written past a view whose daemon is gone: the view stays and refuses.
  for (int i = 0; i < 100 && ::kill(daemon, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(
      world_->Run({"cp", world_->Source("late.txt", kClean), world_->InView("late.txt")}).status,
      0);
  // The mount stays in place without its daemon, so writes fail there instead of reaching the bare
  // folder beneath.
  EXPECT_TRUE(ViewMountedAt(world_->volume()));
  EXPECT_FALSE(world_->ExistsOnVolume("late.txt"));
  EXPECT_EQ(world_->Unguard(), "unguarded " + world_->volume());
  EXPECT_FALSE(ViewMountedAt(world_->volume()));
  EXPECT_EQ(ReadFile(world_->volume() + "/kept.txt"), kClean);
}

TEST_F(UsbView, UnguardRefusesWhileAFileIsOpen) {
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    // The inner block keeps the stream open during the refusal and closes it at its end, after
    // which the same command must succeed.
    std::ofstream open(world_->InView("open.txt"));
    // The flush sends the bytes to the view, so there is written content that has not been decided
    // yet.
    open << kClean << std::flush;
    EXPECT_NE(world_->Unguard().find("files on it are open"), std::string::npos);
    EXPECT_TRUE(ViewMountedAt(world_->volume()));
  }
  EXPECT_EQ(world_->Unguard(), "unguarded " + world_->volume());
  EXPECT_EQ(ReadFile(world_->volume() + "/open.txt"), kClean);
}

TEST_F(UsbView, LoopMountedFatImage) {
  // Built by hand because the image must be mounted on the volume before Guard opens its second
  // window, which shows whatever is mounted there at that moment.
  world_ = std::make_unique<UsbWorld>();
  const std::string image = world_->scratch() + "/stick.img";
  ASSERT_EQ(world_->Run({"truncate", "-s", "64M", image}).status, 0);
  ASSERT_EQ(world_->Run({"mkfs.vfat", image}).status, 0);
  const CommandRun mounted = world_->Run({"mount", "-o", "loop", image, world_->volume()});
  if (mounted.status != 0)
    GTEST_SKIP() << "this machine cannot loop-mount vfat: " << mounted.output;
  // Detaches the image when the test body ends, also when an ASSERT returns early. It is declared
  // after the mount has succeeded, so a skipped test unmounts nothing.
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{world_->volume()};
  ASSERT_NO_FATAL_FAILURE(world_->StartHost());
  ASSERT_NO_FATAL_FAILURE(world_->Guard());
  // vfat stores no Unix owner or mode, so the commit must work on a volume that cannot keep them.
  EXPECT_EQ(world_->Run({"cp", world_->Source("a.txt", kClean), world_->InView("a.txt")}).status,
            0);
  EXPECT_NE(world_->Run({"cp", world_->Source("b.txt", kBlocked), world_->InView("b.txt")}).status,
            0);
  ExpectVolumeHolds({"a.txt"});
  // The view lies on top of the image's mount, so it has to go before `unmount` runs at the end of
  // the body. The fixture's teardown then finds nothing left.
  world_->TearDown();
}

}  // namespace
}  // namespace cg::testing

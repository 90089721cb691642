// Parts of the guarded USB view that need no mount: resolving paths below the volume, the mount
// table, the staging quota, the settings and the request record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "guards/usb/HostVerdict.h"
#include "guards/usbmounts/MountTable.h"
#include "guards/usb/StagingArea.h"
#include "guards/usbmounts/UsbSettings.h"
#include "guards/usb/VolumeRoot.h"
#include "platform/Config.h"
#include "rapidjson/document.h"
#include "tests/testutil/TempDir.h"

namespace cg::usb {
namespace {

using cg::testing::TempDir;
namespace fs = std::filesystem;

// Exercises the parts of the view on their own, feeding them files made in temporary folders or
// values built in place, and mounting nothing. The path cases run as a parameterized suite: each
// ResolveCase goes through one test body, which rebuilds the same small volume with a secret
// beside it. The other tests stand alone, but the settings test points the whole process at its
// own configuration and has to undo that at its end.
struct ResolveCase {
  const char* name;
  const char* path;
  bool opens;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResolveCase; a failure then shows the case name, not the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class VolumeRootResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(VolumeRootResolve, NeverLeavesTheVolume) {
  TempDir dir;
  const std::string volume = dir.Sub("volume");
  dir.Write("volume/inside/file.txt", "inside");
  // The secret really exists beside the volume, so a path that escaped would open it. A failed
  // open therefore means a refusal, not a missing file.
  dir.Write("secret.txt", "outside the volume");
  fs::create_symlink(dir.Sub("secret.txt"), volume + "/absolute-link");
  fs::create_symlink("../secret.txt", volume + "/relative-link");
  // This link stays inside the volume, yet the case that walks through it expects a refusal: links
  // are not followed at all, wherever they lead.
  fs::create_symlink("inside", volume + "/folder-link");
  VolumeRoot root(volume);
  ASSERT_TRUE(root.Valid());
  Fd fd(root.Open(GetParam().path, O_RDONLY));
  EXPECT_EQ(fd.ok(), GetParam().opens) << fd.get();
  // The parent of a path resolves by the same rules.
  std::string name;
  Fd parent(root.OpenParent(std::string(GetParam().path) + "/x", &name));
  if (!GetParam().opens) EXPECT_FALSE(parent.ok() && fd.ok());
}

// In "/inside/../../secret.txt" the first ".." returns to the top and the second would leave it.
// The last argument turns case names into test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumeRootResolve,
    ::testing::Values(ResolveCase{"plain_file", "/inside/file.txt", true},
                      ResolveCase{"top_folder", "/", true},
                      ResolveCase{"dot_dot_out", "/../secret.txt", false},
                      ResolveCase{"dot_dot_inside_out", "/inside/../../secret.txt", false},
                      ResolveCase{"absolute_link", "/absolute-link", false},
                      ResolveCase{"relative_link_out", "/relative-link", false},
                      ResolveCase{"link_on_the_way", "/folder-link/file.txt", false}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST(VolumeRoot, ParentOfTheTopIsRefused) {
  TempDir dir;
  VolumeRoot root(dir.path());
  std::string name;
  // Neither path ends in a name that could be created: "/" has no last part and "/a/.." ends in
  // "..". The folder "a" does not exist, but the answer is still EINVAL and not ENOENT.
  EXPECT_EQ(root.OpenParent("/", &name), -EINVAL);
  EXPECT_EQ(root.OpenParent("/a/..", &name), -EINVAL);
  Fd parent(root.OpenParent("/new.txt", &name));
  EXPECT_TRUE(parent.ok());
  EXPECT_EQ(name, "new.txt");
}

TEST(MountTable, ReadsEscapedPointsAndFindsTheTopOfAStack) {
  TempDir dir;
  // The first two lines share one mount point, the view lying over the volume; the kernel writes a
  // space as \040. The third has two optional fields before the lone "-", so type and source must
  // be found from that separator, not by a fixed column.
  const std::string table = dir.Write(
      "mountinfo",
      "22 1 0:21 / /media/alice/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n"
      "30 22 0:44 / /media/alice/MY\\040STICK rw - fuse.dlpusbview channelguard-usb:4242 rw\n"
      "31 1 0:45 / /media/bob/other rw shared:7 master:2 - exfat /dev/sdc1 rw\n"
      "broken line\n");
  const std::vector<MountEntry> entries = ReadMountTable(table);
  // Four lines give three entries: the malformed one is dropped without losing the others.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mountPoint, "/media/alice/MY STICK");
  EXPECT_EQ(entries[2].fsType, "exfat");
  EXPECT_EQ(entries[2].source, "/dev/sdc1");
  const MountEntry* top = TopMountAt(entries, "/media/alice/MY STICK");
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(IsView(*top));
  // The pid comes from the mount source, "channelguard-usb:4242"; an entry that is no view gives
  // 0.
  EXPECT_EQ(ViewDaemonPid(*top), 4242);
  EXPECT_EQ(ViewDaemonPid(entries[0]), 0);
  // Only an exact mount point matches, not a folder above one.
  EXPECT_EQ(TopMountAt(entries, "/media/alice"), nullptr);
}

TEST(StagingArea, QuotaCountsEveryStagedByteAndLeftoversOfDeadDaemonsGo) {
  TempDir dir;
  const std::string root = dir.Sub("staging");
  // A folder of a daemon that is gone (pid 2^22+1 is above any pid this machine hands out).
  fs::create_directories(root + "/pid-4194305/f.abc");
  std::ofstream(root + "/pid-4194305/f.abc/old.txt") << "left behind";
  {
    StagingArea area(root, 100);
    const Status prepared = area.Prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.ToString();
    EXPECT_FALSE(fs::exists(root + "/pid-4194305"));
    struct stat st;
    ASSERT_EQ(::stat(area.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With a limit of 100 bytes, 60 fits, 41 more would make 101 and is refused without being
    // counted, and 40 more reaches exactly 100. Releasing 50 leaves 50.
    EXPECT_TRUE(area.Reserve(60));
    EXPECT_FALSE(area.Reserve(41));
    EXPECT_TRUE(area.Reserve(40));
    area.Release(50);
    EXPECT_EQ(area.Used(), 50u);
    std::string path;
    const int fd = area.Create("report.docx", &path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::path(path).filename(), "report.docx");
    // A renewed staged file keeps its name and content under a path not used before.
    std::ofstream(path) << "content";
    const std::string before = path;
    ASSERT_EQ(area.Renew(&path), 0);
    EXPECT_NE(path, before);
    EXPECT_EQ(fs::path(path).filename(), "report.docx");
    EXPECT_EQ(cg::testing::ReadFile(path), "content");
    // Each staged file has a folder of its own, which is how the name can stay the same while the
    // path changes; the old folder must go with the renewal.
    EXPECT_FALSE(fs::exists(fs::path(before).parent_path()));
    StagingArea::Remove(path);
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  }
  // The inner scope has ended, so the destructor of the area has already run.
  EXPECT_TRUE(fs::is_empty(root)) << "a daemon's folder goes with it";
}

TEST(UsbSettings, ReadsTheUsbSectionAndKeepsDefaultsForWhatItDoesNotUnderstand) {
  TempDir dir;
  // The "pass" under [base] is a decoy: only the value in [usb] counts, and since "maybe" is
  // unknown the setting falls back to blocking.
  dir.Write("conf/agent.conf",
            "[base]\nunreachable = pass\n[usb]\nunreachable = maybe\nstaging_quota_mb = 12\n"
            "mount_roots = /srv/sticks/, relative, /mnt/usb\nanswer_timeout_seconds = 90\n");
  ::setenv("CG_AGENT_ROOT", dir.path().c_str(), 1);
  platform::ReloadConfigForTesting();
  const UsbSettings settings = LoadUsbSettings();
  EXPECT_EQ(settings.unreachable, Unreachable::kBlock);
  EXPECT_EQ(settings.stagingQuotaBytes, 12ull << 20);
  // The trailing slash is cut and the relative path is dropped. The drop is not reported, as the
  // single problem below is the one about "maybe".
  EXPECT_EQ(settings.mountRoots, (std::vector<std::string>{"/srv/sticks", "/mnt/usb"}));
  EXPECT_EQ(settings.answerTimeoutSeconds, 90);
  ASSERT_EQ(settings.problems.size(), 1u);
  EXPECT_NE(settings.problems[0].find("maybe"), std::string::npos);
  EXPECT_EQ(settings.stagingDir, dir.path() + "/var/usb/staging");

  dir.Write("conf/agent.conf", "[usb]\nunreachable = pass\nstaging_quota_mb = 0\n");
  const UsbSettings second = LoadUsbSettings();
  EXPECT_EQ(second.unreachable, Unreachable::kPass);
  // A quota of 0 is not taken as "no space" or "no limit": it gives 4096 MiB and one reported
  // problem.
  EXPECT_EQ(second.stagingQuotaBytes, 4096ull << 20);
  EXPECT_EQ(second.problems.size(), 1u);
  ::unsetenv("CG_AGENT_ROOT");
  // The variable is removed first, so that this reload no longer looks into the temporary folder,
  // which is about to vanish.
  platform::ReloadConfigForTesting();
}

TEST(HostVerdict, RequestRecordCarriesNamesAsJsonTexts) {
  WriterInfo writer;
  writer.process = "cp";
  writer.account = "alice";
  // The quotes in the paths would break a record glued together without escaping, so the text is
  // parsed and not compared.
  const std::string json = VerdictRequestJson("/var/stage/f.1/a \"quoted\".txt",
                                              "/media/alice/S/a \"quoted\".txt", writer);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
  EXPECT_STREQ(doc["source_file"].GetString(), "/var/stage/f.1/a \"quoted\".txt");
  EXPECT_STREQ(doc["dest_file"].GetString(), "/media/alice/S/a \"quoted\".txt");
  EXPECT_STREQ(doc["process_name"].GetString(), "cp");
  EXPECT_STREQ(doc["sourceapp_account"].GetString(), "alice");
}

TEST(HostVerdict, NoHostMeansTheUnreachableSetting) {
  TempDir dir;
  for (const Unreachable setting : {Unreachable::kBlock, Unreachable::kPass}) {
    UsbSettings settings;
    // Nothing ever listens at this path, so the verdict has to come from the setting; `answered`
    // stays false to tell it from a host's own answer.
    settings.socketPath = dir.Sub("no-host.sock");
    settings.unreachable = setting;
    HostVerdict verdict(settings);
    const VerdictAnswer answer = verdict.Ask(dir.Sub("staged"), "/media/x/staged", WriterInfo{});
    EXPECT_FALSE(answer.answered);
    EXPECT_EQ(answer.verdict, setting == Unreachable::kPass ? Verdict::kPass : Verdict::kBlock);
    EXPECT_EQ(answer.reason, "the host cannot be reached");
  }
}

}  // namespace
}  // namespace cg::usb

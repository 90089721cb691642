// The incident spool on a full disk: decisions go on, every incident the courier accepted stays
// whole, and incidents are accepted again once there is room.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;

// Runs the host with its spool on a tiny mounted file system, fills that up and frees it again,
// watching the incident list at each stage. The text before the first space of each listed line is
// taken as the id, and those ids are then used to read the records back and check that their
// fields are there. The file system must be mounted before the host starts.
std::vector<std::string> SpooledIds(const AgentTreeCopy& tree) {
  std::vector<std::string> ids;
  std::istringstream in(RunTool(tree, "dlpagent", {"incidents", "list"}));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line.substr(0, line.find(' ')));
  }
  return ids;
}

TEST(SpoolFull, DecisionsGoOnAndAcceptedIncidentsStayWhole) {
  AgentTreeCopy tree;
  const std::string spool = tree.Path("var/spool");
  fs::create_directories(spool);
  if (mount("tmpfs", spool.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
  }
  // Declared between the tree and the host, so on exit the host goes first, then the mount, then
  // the tree beneath it. MNT_DETACH lets the unmount succeed even if something still holds a file
  // open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{spool};

  HostProcess host(tree);
  ASSERT_TRUE(host.WaitForLog("dlphostdata loaded channelguardmod.")) << host.Stderr();
  PushPolicyWhenReachable(tree, DemoPolicyPath());
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();

  auto print = [&] { return RunTool(tree, "cgctl", {"print", "--text", "a PROJECT-ORCHID memo"}); };
  EXPECT_EQ(print(), "block");
  EXPECT_EQ(print(), "block");
  const auto before = SpooledIds(tree);
  ASSERT_EQ(before.size(), 2u);

  // Fill the spool's file system to the last byte.
  {
    std::ofstream filler(spool + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), std::streamsize(block.size()))) {
    }
  }
  // The loop stops when a 4096-byte block fails; this smaller write takes what space may be left.
  std::ofstream(spool + "/filler2", std::ios::binary) << std::string(512, 'y');
  EXPECT_EQ(print(), "block");  // the decision does not wait for the spool
  EXPECT_EQ(print(), "block");
  const auto full = SpooledIds(tree);
  // The two new incidents may or may not have fit, so the count may grow but must not drop.
  EXPECT_GE(full.size(), before.size());
  for (const auto& id : full) {
    std::string record = RunTool(tree, "dlpagent", {"incidents", "show", id});
    EXPECT_NE(record.find("\"fields\""), std::string::npos) << id << ": " << record.substr(0, 120);
  }

  fs::remove(spool + "/filler");
  fs::remove(spool + "/filler2");
  EXPECT_EQ(print(), "block");
  EXPECT_GT(SpooledIds(tree).size(), full.size());
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
  // The host has stopped, so these records are read without it.
  for (const auto& id : SpooledIds(tree)) {
    std::string record = RunTool(tree, "dlpagent", {"incidents", "show", id});
    EXPECT_NE(record.find("\"fields\""), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace cg::testing

/*
 * Loads envelopes into a PolicyStore and checks which engine, names and actions it hands out
 * afterwards. A load can bring a new engine, take the engine away when the content policy has at
 * most 60 characters, or be refused and leave the earlier state as it was. The loads within a test
 * build on each other, because the store keeps its state between them. One test needs CG_TREE in
 * the environment to find EngineConfAid.so.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "policy/PolicyStore.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

using cg::testing::Envelope;
using cg::testing::kPrintPolicy;

// The folder is declared before the store, so the store and its engine are gone before the folder
// is removed.
class PolicyStoreTest : public ::testing::Test {
 protected:
  // An engine folder with its vndlp.conf, as the agent tree has it.
  std::string ConfFolder() {
    // With the configuration already there, a load does not depend on EngineConfAid.so. The
    // returned path must keep its final slash, or the store refuses it.
    dir_.Write("dlpsdk/conf/vndlp.conf", "{}");
    return dir_.Sub("dlpsdk/conf/");
  }
  bool Load(const std::string& envelope, const std::string& folder) {
    return store_.Load(envelope, nullptr, &ScanCompletedHook, folder).ok();
  }
  cg::testing::TempDir dir_;
  PolicyStore store_;
};

// A valid content policy padded with blanks to `length` characters.
std::string PolicyOfLength(size_t length) {
  // This text is exactly 60 characters long, so length must be at least 60; anything less would
  // make the subtraction wrap around. A length of 60 adds nothing and 61 adds one blank.
  std::string p = R"({"targets":[{"name":"t","severity":1,"channels":["PRINT"]}]})";
  p.append(length - p.size(), ' ');
  return p;
}

// Both loads carry the same policy and differ by one blank, so the length alone decides whether an
// engine is built.
TEST_F(PolicyStoreTest, ShortContentPolicyLoadsWithoutEngine) {
  std::string folder = ConfFolder();
  ASSERT_TRUE(Load(Envelope(PolicyOfLength(60)), folder));
  EXPECT_EQ(store_.GetEngine(), nullptr);
  ASSERT_TRUE(Load(Envelope(PolicyOfLength(61)), folder));
  ASSERT_NE(store_.GetEngine(), nullptr);
  EXPECT_TRUE(store_.GetEngine()->IsValid());
}

TEST_F(PolicyStoreTest, EnvelopeThatDoesNotParseKeepsThePolicyInForce) {
  std::string folder = ConfFolder();
  ASSERT_TRUE(Load(
      Envelope(kPrintPolicy, R"([{"key":"r_secret","value":{"name":"S","type":"c"}}])"), folder));
  auto working = store_.GetEngine();
  ASSERT_NE(working, nullptr);
  Status refused = store_.Load("this is not json", nullptr, &ScanCompletedHook, folder);
  EXPECT_EQ(refused.code(), StatusCode::kInvalidArgument);
  const std::string& reason = refused.message();
  EXPECT_EQ(reason.rfind("the envelope is not JSON", 0), 0u) << reason;
  // Compares the pointers: the store must still hold the same engine, not an equal one built
  // again.
  EXPECT_EQ(store_.GetEngine(), working);
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> actions;
  store_.GetActionsAndNames(&names, &actions);
  ASSERT_NE(names, nullptr);
  // The single name from the first load shows that the table survived along with the engine.
  EXPECT_EQ(names->size(), 1u);
}

TEST_F(PolicyStoreTest, ShortContentPolicyClearsThePolicyOnPurpose) {
  std::string folder = ConfFolder();
  ASSERT_TRUE(Load(Envelope(kPrintPolicy), folder));
  ASSERT_NE(store_.GetEngine(), nullptr);
  // This envelope parses, so the load succeeds and the engine goes. A refused envelope would have
  // left it in place.
  ASSERT_TRUE(Load(Envelope(""), folder));
  EXPECT_EQ(store_.GetEngine(), nullptr);
}

TEST_F(PolicyStoreTest, BrokenContentPolicyKeepsThePolicyInForce) {
  std::string folder = ConfFolder();
  ASSERT_TRUE(Load(
      Envelope(kPrintPolicy, R"([{"key":"r_secret","value":{"name":"S","type":"c"}}])"), folder));
  auto working = store_.GetEngine();
  // The envelope around it is sound; it is the unclosed group in the pattern that makes the engine
  // fail.
  std::string broken = R"({"rules":[{"name":"r","type":"regex","patterns":["(unclosed"]}],
                           "targets":[{"name":"t","severity":1,"condition":"r"}]})";
  EXPECT_FALSE(Load(Envelope(broken), folder));
  EXPECT_EQ(store_.GetEngine(), working);
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> actions;
  store_.GetActionsAndNames(&names, &actions);
  // The broken envelope has an empty name map. A size of 1 therefore shows that the tables are not
  // replaced ahead of an engine that then fails.
  EXPECT_EQ(names->size(), 1u);
}

TEST_F(PolicyStoreTest, FolderWithoutFinalSeparatorIsRefused) {
  std::string folder = ConfFolder();
  // The folder still exists with its vndlp.conf, so the missing slash is the only reason left for
  // a refusal.
  folder.pop_back();
  EXPECT_FALSE(Load(Envelope(kPrintPolicy), folder));
  EXPECT_EQ(store_.GetEngine(), nullptr);
}

TEST_F(PolicyStoreTest, MissingConfigurationIsPreparedByEngineConfAid) {
  const char* tree = std::getenv("CG_TREE");
  // Stops the test before a null pointer is turned into a std::string below, which would be
  // undefined behaviour.
  ASSERT_NE(tree, nullptr);
  std::filesystem::create_directories(dir_.Sub("dlpsdk"));
  // The helper lies beside the conf folder, not in it. The conf folder itself does not exist
  // before the load.
  std::filesystem::copy_file(std::string(tree) + "/dlpsdk/EngineConfAid.so",
                             dir_.Sub("dlpsdk/EngineConfAid.so"));
  std::string folder = dir_.Sub("dlpsdk/conf/");
  ASSERT_TRUE(Load(Envelope(kPrintPolicy), folder));
  EXPECT_NE(store_.GetEngine(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder + "vndlp.conf"));
  std::string written = cg::testing::ReadFile(folder + "vndlp.conf");
  EXPECT_NE(written.find("max_file_bytes"), std::string::npos);
}

TEST_F(PolicyStoreTest, MissingConfigurationWithoutHelperFails) {
  std::string folder = dir_.Sub("dlpsdk/conf/");  // no vndlp.conf, no EngineConfAid.so
  EXPECT_FALSE(Load(Envelope(kPrintPolicy), folder));
  EXPECT_FALSE(Load(Envelope(kPrintPolicy), dir_.Sub("nothing/")));  // no "conf" in the folder
}

TEST_F(PolicyStoreTest, ReloadLeavesARunningScanItsEngine) {
  std::string folder = ConfFolder();
  ASSERT_TRUE(Load(Envelope(kPrintPolicy), folder));
  // This copy shares ownership, which is what keeps the engine alive once the store has replaced
  // it.
  std::shared_ptr<CPolicyEngine> held = store_.GetEngine();
  std::thread reloader([&] {
    for (int i = 0; i < 5; ++i) Load(Envelope(kPrintPolicy), folder);
  });
  // The held engine scans on while the store swaps engines under it.
  for (int i = 0; i < 20; ++i) {
    // Input and output take their builder from the held engine, not from the store, whose engine
    // may change between two calls.
    vndlp::wrapper::CVnInput input(held->Builder(), false);
    vndlp::common::CVnChannelProperty channel;
    channel.SetChannelName("PRINT");
    vndlp::common::CVnProperty text(vndlp::common::kKindTextContent);
    const std::string body = "a secret plan";
    text.SetData(body.data(), uint32_t(body.size()));
    text.SetEncoding("utf-8");
    input.Add(&channel);
    input.Add(&text);
    vndlp::wrapper::CVnOutput output(held->Builder());
    ASSERT_EQ(held->Engine()->Scan(&input, &output), 0);
  }
  // Joined before the checks, so that the store has its last engine and the use count can no
  // longer change.
  reloader.join();
  EXPECT_NE(store_.GetEngine(), held);
  EXPECT_EQ(held.use_count(), 1);  // the store let go; only this scan holds it
}

}  // namespace
}  // namespace cg

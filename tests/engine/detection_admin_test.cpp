// dlpagent registers fingerprints and record sets into its agent tree's engine configuration, and
// an engine loaded on that configuration uses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/engine/DocumentCorpus.h"
#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;

class DetectionAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tree = std::getenv("CG_TREE");
    ASSERT_NE(tree, nullptr);
    m_tool = std::string(tree) + "/bin/dlpagent";
    ::setenv("CG_AGENT_ROOT", m_writer.Dir().path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("CG_AGENT_ROOT"); }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), m_tool);
    return cg::testing::RunProgram(args);
  }
  std::string Conf() const { return m_writer.Dir().Sub("dlpsdk/conf/"); }

  doccorpus::Writer m_writer;
  std::string m_tool;
};

TEST_F(DetectionAdminTest, FingerprintAndRecordSetCommands) {
  const std::string sample = m_writer.File(
      "plan.txt",
      "The merger plan moves the research group to the new campus before the end of the second quarter.\n");
  const std::string csv =
      m_writer.File("staff.csv", "name,badge\nAnna Berg,778812\nOle Lund,778813\n");
  EXPECT_EQ(Run({"fingerprint", "add", "plan", sample}), 0);
  EXPECT_EQ(Run({"fingerprint", "list"}), 0);
  EXPECT_EQ(Run({"edm", "add", "staff", csv, "--columns", "name,badge"}), 0);
  EXPECT_EQ(Run({"edm", "add", "staff", csv, "--columns", "salary"}), 1) << "an unknown column";
  EXPECT_EQ(Run({"edm", "add", "../up", csv}), 1) << "a name that is a path";
  EXPECT_EQ(Run({"fingerprint", "add", "missing", m_writer.Dir().Sub("none.txt")}), 1);
  EXPECT_EQ(Run({"edm"}), 2);

  vndlp::wrapper::CVnDLP engine(
      Policy(R"({"name": "fp", "type": "file_fingerprint", "fingerprints": ["plan"]},
               {"name": "edm", "type": "db_fingerprint", "record_sets": ["staff"]})",
             R"({"name": "t", "severity": 2, "condition": "fp | edm"})"),
      Conf(), false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  auto scan = [&](const std::string& text) {
    vndlp::common::CVnProperty property(2);
    property.SetData(text.data(), static_cast<uint32_t>(text.size()));
    property.SetEncoding("utf-8");
    vndlp::wrapper::CVnOutput output(engine.GetPolicyBuilder());
    EXPECT_EQ(ScanObjects(engine, {&property}, output), 0);
    return HitSummary(output);
  };
  EXPECT_EQ(scan("FWD: the merger plan moves the research group to the new campus before the end"),
            "node=1 sev=2 fp[21+57]");  // the shared shingles
  EXPECT_EQ(scan("badge 778812 belongs to Anna Berg"), "node=1 sev=2 edm[6+6,24+9]");
  EXPECT_EQ(Run({"edm", "remove", "staff"}), 0);
  EXPECT_EQ(Run({"edm", "remove", "staff"}), 1);
}

}  // namespace

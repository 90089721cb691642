// Archives inside scanned files, opened through the real 7z.so: members hang below the archive
// and are decided in their own trees; passwords set on the root file open encrypted members;
// hostile archives (bombs, deep nesting, many members) are cut off by the limits, noted, and the
// file is still decided.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;
using vndlp::common::CVnEmbedFile;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

const std::string kKeywordPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]})",
           R"({"name": "t", "severity": 3, "condition": "kw"})");

bool NotesContain(const CVnOutput& output, const std::string& text) {
  for (const std::string& note : output.GetScanNotes()) {
    if (note.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string AllNotes(const CVnOutput& output) {
  std::string all;
  for (const std::string& note : output.GetScanNotes()) all += note + "\n";
  return all;
}

class ArchiveExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_files.Member("plain.txt", "nothing to see here\n");
    m_files.Member("hit.txt", "this holds the topsecret word\n");
  }
  // Scans the file at `path` as a root file with `password`; answers the scan's result.
  int Scan(CVnDLP& engine, const std::string& path, CVnOutput& output,
           const std::string& password = "") {
    m_file = CVnRootFile();
    m_file.SetSourceKind(1);
    m_file.SetPath(path);
    m_file.SetPassword(password);
    return ScanObjects(engine, {&m_file}, output);
  }
  cg::testing::ArchiveFolder m_files;
  CVnRootFile m_file;
};

TEST_F(ArchiveExtractTest, MembersHangBelowTheArchiveAndDecideInTheirTrees) {
  const std::string zip = m_files.Archive("two.zip", {"plain.txt", "hit.txt"});
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(Scan(engine, zip, output), 0);
  const auto& content = output.GetExtractContentTree();
  // The archive, then each member followed by its text.
  ASSERT_EQ(content.Size(), 6u) << AllNotes(output);
  size_t hitNode = 0;
  for (size_t i = 2; i < content.Size(); ++i) {
    const auto* node = dynamic_cast<const CVnEmbedFile*>(content[i]);
    ASSERT_NE(node, nullptr);
    if (node->GetPath() == zip + "/hit.txt" && hitNode == 0)
      hitNode = i;  // the member, then its text
  }
  ASSERT_NE(hitNode, 0u);
  const auto* member = dynamic_cast<const CVnEmbedFile*>(content[hitNode]);
  EXPECT_EQ(member->kind, 8u);
  EXPECT_EQ(member->level, 2u);
  EXPECT_EQ(content.GetNodeList()[hitNode].m_iParent, 1);
  const auto* text = dynamic_cast<const CVnEmbedFile*>(content[hitNode + 1]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->level, 3u);
  EXPECT_EQ(content.GetNodeList()[hitNode + 1].m_iParent, static_cast<int>(hitNode));
  EXPECT_EQ(HitSummary(output), "node=" + std::to_string(hitNode + 1) + " sev=3 kw[15+9]");
  EXPECT_EQ(output.GetResultTrees()[0][0]->GetState(), 0);  // the archive decides itself: no hit
  EXPECT_EQ(output.GetExtractorTree()[2]->GetName(), std::string("archive"));
}

TEST_F(ArchiveExtractTest, FormatsFoundByContent) {
  const std::string tar = m_files.Archive("inner.tar", {"hit.txt"});
  struct Case {
    const char* name;
    std::string path;
  };
  const std::string tgz = m_files.Dir().Sub("inner.tar.gz");
  ASSERT_EQ(cg::testing::RunProgram({"7z", "a", "-bd", "-y", "-tgzip", tgz, tar}), 0);
  const std::string sevenZ = m_files.Archive("solid.7z", {"plain.txt", "hit.txt"});
  const std::string renamed = m_files.Archive("renamed.zip", {"hit.txt"});
  const std::string asText = m_files.Dir().Sub("looks-like.txt");
  std::filesystem::rename(renamed, asText);
  const Case cases[] = {
      {"7z", sevenZ}, {"tar.gz (gzip, then tar)", tgz}, {"zip named .txt", asText}};
  CVnDLP engine(kKeywordPolicy, "", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVnOutput output(engine.GetPolicyBuilder());
    ASSERT_EQ(Scan(engine, c.path, output), 0);
    EXPECT_NE(HitSummary(output), "none") << AllNotes(output);
  }
}

TEST_F(ArchiveExtractTest, PasswordOnTheRootFileOpensEncryptedMembers) {
  const std::string zip = m_files.Archive("locked.zip", {"hit.txt"}, {"-ppw123", "-mem=AES256"});
  const std::string headers = m_files.Archive("locked.7z", {"hit.txt"}, {"-ppw123", "-mhe=on"});
  CVnDLP engine(kKeywordPolicy, "", false);
  for (const std::string& path : {zip, headers}) {
    SCOPED_TRACE(path);
    CVnOutput without(engine.GetPolicyBuilder());
    ASSERT_EQ(Scan(engine, path, without), 0);
    EXPECT_EQ(HitSummary(without), "none");
    EXPECT_TRUE(NotesContain(without, "no password was given")) << AllNotes(without);
    // A member list that cannot be read leaves the whole archive unread; encrypted members of a
    // readable list are the password step's business and leave the scan complete.
    EXPECT_EQ(without.IsScanIncomplete(), path == headers) << AllNotes(without);

    CVnOutput wrong(engine.GetPolicyBuilder());
    ASSERT_EQ(Scan(engine, path, wrong, "nope"), 0);
    EXPECT_EQ(HitSummary(wrong), "none");

    CVnOutput right(engine.GetPolicyBuilder());
    ASSERT_EQ(Scan(engine, path, right, "pw123"), 0);
    EXPECT_NE(HitSummary(right), "none") << AllNotes(right);
    EXPECT_FALSE(right.IsScanIncomplete()) << AllNotes(right);
  }
}

TEST_F(ArchiveExtractTest, NestedArchivesAreOpenedAndDeeperLevelsAreThree) {
  const std::string inner = m_files.Archive("inner.zip", {"hit.txt"});
  std::filesystem::copy_file(inner, m_files.Dir().Sub("in/inner.zip"));
  const std::string outer = m_files.Archive("outer.7z", {"inner.zip", "plain.txt"});
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(Scan(engine, outer, output), 0);
  EXPECT_NE(HitSummary(output), "none") << AllNotes(output);
  const auto& content = output.GetExtractContentTree();
  bool sawDeepMember = false;
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* node = dynamic_cast<const CVnEmbedFile*>(content[i]);
    if (node != nullptr && node->GetPath() == outer + "/inner.zip/hit.txt") {
      sawDeepMember = true;
      EXPECT_EQ(node->level, 3u);
    }
  }
  EXPECT_TRUE(sawDeepMember);
}

// Hostile archives made by the test. Each limit cuts in with a note, the scan is marked
// incomplete with the note as its reason, and the scan still decides on what was read (the
// harmless rest is scanned; nothing crashes or grows without bound).
TEST_F(ArchiveExtractTest, HostileArchivesAreCutOffByTheLimits) {
  // A bomb: 16 MiB of zeros packs to a few KiB (ratio far above 100), next to a member that hits.
  m_files.Member("zeros.bin", std::string(16u << 20, '\0'));
  const std::string bomb = m_files.Archive("bomb.zip", {"zeros.bin", "hit.txt"});
  // A compressible member whose keyword lies in its first bytes: cut at the ratio limit, and the
  // bytes before the cut are still scanned.
  m_files.Member("plan.txt", "the topsecret plan" + std::string(3u << 20, ' '));
  const std::string spaces = m_files.Archive("spaces.zip", {"plan.txt"});
  // Nesting deeper than the depth limit: the hit lies at the bottom.
  std::string nested = m_files.Archive("n0.zip", {"hit.txt"});
  for (int level = 1; level <= 5; ++level) {
    const std::string name = "n" + std::to_string(level) + ".zip";
    std::filesystem::copy_file(nested,
                               m_files.Dir().Sub("in/n" + std::to_string(level - 1) + ".zip"));
    nested = m_files.Archive(name, {"n" + std::to_string(level - 1) + ".zip"});
  }
  // Many members: 30 files, the hit last in the archive's (sorted) order.
  std::vector<std::string> many;
  for (int i = 10; i < 39; ++i) {
    m_files.Member("m" + std::to_string(i) + ".txt", "filler\n");
    many.push_back("m" + std::to_string(i) + ".txt");
  }
  m_files.Member("zz.txt", "the topsecret word\n");
  many.push_back("zz.txt");
  const std::string crowd = m_files.Archive("many.zip", many);
  // More than the scan may read in all: two members of 1.5 MiB of letters that pack to a little
  // more than half (no ratio limit cuts in).
  for (const char* name : {"letters1.txt", "letters2.txt"}) {
    std::string letters(3u << 19, 'a');
    uint32_t state = name[7];
    for (char& c : letters) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>('a' + (state >> 16) % 26);
    }
    m_files.Member(name, letters);
  }
  const std::string large = m_files.Archive("large.zip", {"letters1.txt", "letters2.txt"});

  cg::testing::TempDir conf;
  conf.Write("vndlp.conf",
             R"({"limits": {"max_depth": 4, "max_archive_members": 10, "max_ratio": 100}})");
  CVnDLP engine(kKeywordPolicy, conf.path() + "/", false);
  cg::testing::TempDir small;
  small.Write("vndlp.conf", R"({"limits": {"max_total_bytes": 3145728}})");
  CVnDLP smallTotal(kKeywordPolicy, small.path() + "/", false);
  struct Case {
    const char* name;
    std::string path;
    CVnDLP* engine;
    std::string note;
    bool hit;
  };
  const Case cases[] = {
      {"zip bomb", bomb, &engine, "unpacks past the ratio limit", true},
      {"keyword before the ratio cut", spaces, &engine, "unpacks past the ratio limit", true},
      {"nesting deeper than the depth limit", nested, &engine, "depth limit 4 reached", false},
      {"more members than the member limit", crowd, &engine, "member limit 10 reached", false},
      {"more bytes than the scan's total", large, &smallTotal, "unpacks past the total limit",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVnOutput output(c.engine->GetPolicyBuilder());
    ASSERT_EQ(Scan(*c.engine, c.path, output), 0);
    EXPECT_TRUE(NotesContain(output, c.note)) << AllNotes(output);
    EXPECT_EQ(HitSummary(output) != "none", c.hit) << HitSummary(output);
    for (const auto& tree : output.GetResultTrees()) EXPECT_FALSE(tree.Empty());
    ASSERT_TRUE(output.IsScanIncomplete()) << AllNotes(output);
    bool reasonGiven = false;
    for (const std::string& reason : output.GetIncompleteReasons()) {
      reasonGiven = reasonGiven || reason.find(c.note) != std::string::npos;
    }
    EXPECT_TRUE(reasonGiven);
  }

  // Archives that stay within every limit are read in full.
  const std::string two = m_files.Archive("two.zip", {"plain.txt", "hit.txt"});
  CVnOutput whole(engine.GetPolicyBuilder());
  ASSERT_EQ(Scan(engine, two, whole), 0);
  EXPECT_FALSE(whole.IsScanIncomplete()) << AllNotes(whole);
  EXPECT_TRUE(whole.GetIncompleteReasons().empty());
}

TEST_F(ArchiveExtractTest, TheScansTimeBudgetEndsItIncomplete) {
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) {
    m_files.Member("f" + std::to_string(i) + ".txt", "filler text " + std::to_string(i) + "\n");
    many.push_back("f" + std::to_string(i) + ".txt");
  }
  const std::string crowd = m_files.Archive("crowd.7z", many);
  cg::testing::TempDir conf;
  conf.Write("vndlp.conf", R"({"limits": {"max_scan_seconds": 0.001}})");
  CVnDLP engine(kKeywordPolicy, conf.path() + "/", false);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(Scan(engine, crowd, output), 0);
  EXPECT_TRUE(output.IsScanIncomplete()) << AllNotes(output);
  EXPECT_TRUE(NotesContain(output, "time")) << AllNotes(output);
  // The same archive under the default budget is read in full.
  CVnDLP roomy(kKeywordPolicy, "", false);
  CVnOutput full(roomy.GetPolicyBuilder());
  ASSERT_EQ(Scan(roomy, crowd, full), 0);
  EXPECT_FALSE(full.IsScanIncomplete()) << AllNotes(full);
}

// 16 x 16 x 16 x 16 archives of 1 GiB each, a few tens of KiB packed: what the nest may unpack in
// all is bounded by its own size, so it is decided at once on its first bytes.
TEST_F(ArchiveExtractTest, ANestedBombIsCutOffByWhatItsFileMayUnpack) {
  const std::string bomb = m_files.NestedBomb("42.zip", 4, 16, 1ull << 30);
  ASSERT_FALSE(bomb.empty());
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnOutput output(engine.GetPolicyBuilder());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Scan(engine, bomb, output), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(output.IsScanIncomplete()) << AllNotes(output);
  EXPECT_TRUE(NotesContain(output, "may unpack in all")) << AllNotes(output);
  EXPECT_EQ(HitSummary(output), "none");
}

TEST_F(ArchiveExtractTest, DamagedArchiveIsScannedAsItIs) {
  const std::string zip = m_files.Archive("whole.zip", {"hit.txt", "plain.txt"});
  const std::string bytes = cg::testing::ReadFile(zip);
  const std::string damaged = m_files.Dir().Write("damaged.zip", bytes.substr(0, bytes.size() / 2));
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(Scan(engine, damaged, output), 0);
  ASSERT_GE(output.GetResultTrees().size(), 1u);
}

}  // namespace

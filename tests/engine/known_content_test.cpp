// Archive members an engine found clean are left out of its later scans: the same member in the
// next archive is not extracted again, while everything the decision could depend on (its bytes,
// the channel, a hit elsewhere in the scan, a limit that cut in, a password) still gets a full
// scan.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/engine/DocumentCorpus.h"
#include "tests/engine/engine_test_support.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace {

using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;
using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

const std::string kKeywordPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]})",
           R"({"name": "t", "severity": 3, "condition": "kw"})");
const std::string kPrintOnlyPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]})",
           R"({"name": "t", "severity": 3, "channels": ["PRINT"], "condition": "kw"})");

class KnownContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_files.Member("menu.txt", "the lunch menu for friday\n");
    m_files.Member("notes.txt", "notes of the weekly meeting\n");
    m_files.Member("menu2.txt", "the lunch menu for friday!\n");  // one byte more
    m_files.Member("hit.txt", "this holds the topsecret word\n");
  }
  // Scans the archive at `path` on `channel` (none when empty); answers HitSummary or "failed".
  std::string Scan(CVnDLP& engine, const std::string& path, const std::string& channel = "",
                   const std::string& password = "", CVnOutput* kept = nullptr) {
    // Kept with the fixture: an output the caller keeps points to its objects.
    CVnRootFile& file = m_roots.emplace_back();
    file.SetSourceKind(1);
    file.SetPath(path);
    file.SetPassword(password);
    CVnChannelProperty& property = m_channels.emplace_back();
    property.SetChannelName(channel);
    std::vector<vndlp::common::CVnBase*> objects;
    if (!channel.empty()) objects.push_back(&property);
    objects.push_back(&file);
    CVnOutput own(engine.GetPolicyBuilder());
    CVnOutput& output = kept != nullptr ? *kept : own;
    if (ScanObjects(engine, objects, output) != 0) return "failed";
    return std::string(output.IsScanIncomplete() ? "incomplete " : "") + HitSummary(output);
  }
  // An engine whose configuration folder holds `limits` (the members of vndlp.conf's "limits").
  std::unique_ptr<CVnDLP> EngineWith(const std::string& policy, const std::string& limits) {
    m_files.Dir().Write("conf/vndlp.conf", "{\"limits\": {" + limits + "}}");
    return std::make_unique<CVnDLP>(policy, m_files.Dir().Sub("conf") + "/", false);
  }
  cg::testing::ArchiveFolder m_files;
  std::deque<CVnRootFile> m_roots;
  std::deque<CVnChannelProperty> m_channels;
};

TEST_F(KnownContentTest, AMemberFoundCleanIsLeftOutOfTheNextScan) {
  const std::string first = m_files.Archive("first.zip", {"menu.txt", "notes.txt"});
  const std::string reply = m_files.Archive("reply.zip", {"menu.txt", "hit.txt"});
  const std::string changed = m_files.Archive("changed.zip", {"menu2.txt"});
  CVnDLP engine(kKeywordPolicy, "", false);

  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().stored, 2u);
  EXPECT_EQ(engine.GetKnownContentStats().hits, 0u);

  // The known member is left out; the new one is read and hits.
  CVnOutput output(engine.GetPolicyBuilder());
  EXPECT_NE(Scan(engine, reply, "", "", &output).find("kw["), std::string::npos);
  EXPECT_EQ(engine.GetKnownContentStats().hits, 1u);
  // The archive, then the one member read and its text.
  EXPECT_EQ(output.GetExtractContentTree().Size(), 4u);

  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
  EXPECT_EQ(Scan(engine, changed), "none");  // one byte more: read again
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
  EXPECT_EQ(engine.GetKnownContentStats().stored, 3u);

  engine.ForgetKnownContent();
  EXPECT_EQ(engine.GetKnownContentStats().entries, 0u);
  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
}

TEST_F(KnownContentTest, WhatTheDecisionCouldDependOnIsScannedInFull) {
  const std::string secret = m_files.Archive("secret.zip", {"hit.txt"});
  const std::string mixed = m_files.Archive("mixed.zip", {"menu.txt", "hit.txt"});
  const std::string menu = m_files.Archive("menu.zip", {"menu.txt"});
  const std::string two = m_files.Archive("two.zip", {"menu.txt", "notes.txt"});
  const std::string locked = m_files.Archive("locked.zip", {"menu.txt"}, {"-ppw123"});

  {
    SCOPED_TRACE("a member clean on a channel no target names still hits on one that does");
    CVnDLP engine(kPrintOnlyPolicy, "", false);
    EXPECT_EQ(Scan(engine, secret, "FILE_ACCESS"), "none");
    EXPECT_EQ(engine.GetKnownContentStats().stored, 1u);
    EXPECT_NE(Scan(engine, secret, "PRINT").find("kw["), std::string::npos);
    EXPECT_EQ(Scan(engine, secret, "FILE_ACCESS"), "none");
    EXPECT_EQ(engine.GetKnownContentStats().hits, 1u);  // the last one only
  }
  {
    SCOPED_TRACE("a scan in which something hit keeps none of its members");
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_NE(Scan(engine, mixed).find("kw["), std::string::npos);
    EXPECT_EQ(engine.GetKnownContentStats().stored, 0u);
    EXPECT_EQ(Scan(engine, menu), "none");
    EXPECT_EQ(engine.GetKnownContentStats().hits, 0u);
  }
  {
    SCOPED_TRACE("a scan that a limit cut keeps none of its members");
    auto engine = EngineWith(kKeywordPolicy, "\"max_archive_members\": 1");
    ASSERT_TRUE(engine->IsValid()) << engine->GetError();
    EXPECT_EQ(Scan(*engine, two).rfind("incomplete", 0), 0u);
    EXPECT_EQ(engine->GetKnownContentStats().stored, 0u);
  }
  {
    SCOPED_TRACE("members a password opened are not kept");
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(engine, locked, "", "pw123"), "none");
    EXPECT_EQ(engine.GetKnownContentStats().stored, 0u);
  }
  {
    SCOPED_TRACE("another engine (a policy loaded again) knows nothing yet");
    CVnDLP before(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(before, menu), "none");
    CVnDLP after(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(after, menu), "none");
    EXPECT_EQ(after.GetKnownContentStats().hits, 0u);
  }
}

TEST_F(KnownContentTest, TheLimitBoundsWhatIsKept) {
  const std::string three = m_files.Archive("three.zip", {"menu.txt", "notes.txt", "menu2.txt"});
  auto bounded = EngineWith(kKeywordPolicy, "\"known_members\": 2");
  ASSERT_TRUE(bounded->IsValid()) << bounded->GetError();
  EXPECT_EQ(Scan(*bounded, three), "none");
  EXPECT_EQ(bounded->GetKnownContentStats().stored, 3u);
  EXPECT_EQ(bounded->GetKnownContentStats().entries, 2u);
  EXPECT_EQ(bounded->GetKnownContentStats().maxEntries, 2u);

  auto none = EngineWith(kKeywordPolicy, "\"known_members\": 0");
  EXPECT_EQ(Scan(*none, three), "none");
  EXPECT_EQ(Scan(*none, three), "none");
  EXPECT_EQ(none->GetKnownContentStats().stored, 0u);
  EXPECT_EQ(none->GetKnownContentStats().hits, 0u);
}

// "node kind size" for every node of the content tree, one per line.
std::string ContentShape(const CVnOutput& output) {
  std::string shape;
  const auto& content = output.GetExtractContentTree();
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* data = dynamic_cast<const vndlp::common::CVnData*>(content[i]);
    shape += std::to_string(content[i] != nullptr ? content[i]->kind : 0) + " " +
             std::to_string(data != nullptr ? data->size : 0) + "\n";
  }
  return shape;
}

TEST_F(KnownContentTest, ADocumentScannedAgainIsNotExtractedAgainAndDecidesAlike) {
  doccorpus::Writer writer;
  const std::string docx =
      doccorpus::Docx(writer, "plan.docx", {"the budget for the year", "a topsecret annex"});
  const std::string pdf = writer.File(
      "plan.pdf", doccorpus::Pdf({{"first page of the plan"}, {"the topsecret figures"}}));
  const std::string clean = doccorpus::Docx(writer, "menu.docx", {"the lunch menu for friday"});
  const std::string changed = doccorpus::Docx(writer, "menu2.docx", {"the lunch menu for friday!"});
  CVnDLP engine(kKeywordPolicy, "", false);
  uint64_t saved = 0;
  for (const std::string& path : {docx, pdf, clean}) {
    SCOPED_TRACE(path);
    CVnOutput first(engine.GetPolicyBuilder());
    CVnOutput again(engine.GetPolicyBuilder());
    first.SetExplain(true);
    again.SetExplain(true);
    const std::string fresh = Scan(engine, path, "", "", &first);
    EXPECT_EQ(engine.GetKnownContentStats().documentHits, saved);
    EXPECT_EQ(Scan(engine, path, "", "", &again), fresh);
    EXPECT_EQ(engine.GetKnownContentStats().documentHits, ++saved);
    EXPECT_EQ(ContentShape(again), ContentShape(first));
    EXPECT_EQ(again.GetExplanation(), first.GetExplanation());
  }
  EXPECT_EQ(engine.GetKnownContentStats().documents, 3u);
  EXPECT_EQ(Scan(engine, changed), "none");  // other bytes: extracted
  EXPECT_EQ(engine.GetKnownContentStats().documentHits, saved);
  engine.ForgetKnownContent();
  EXPECT_EQ(engine.GetKnownContentStats().documents, 0u);
}

TEST_F(KnownContentTest, TextCutByALimitOrLyingInTheFileIsNotKept) {
  doccorpus::Writer writer;
  const std::string docx =
      doccorpus::Docx(writer, "long.docx", {std::string(4000, 'a') + " topsecret"});
  const std::string text = writer.File("plain.txt", "the lunch menu for friday\n");
  {
    SCOPED_TRACE("the text limit cut the extraction");
    auto engine = EngineWith(kKeywordPolicy, "\"max_text_bytes\": 1000");
    ASSERT_TRUE(engine->IsValid()) << engine->GetError();
    EXPECT_EQ(Scan(*engine, docx).rfind("incomplete", 0), 0u);
    EXPECT_EQ(Scan(*engine, docx).rfind("incomplete", 0), 0u);
    EXPECT_EQ(engine->GetKnownContentStats().documents, 0u);
  }
  {
    SCOPED_TRACE("plain text is matched where it lies");
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(engine, text), "none");
    EXPECT_EQ(engine.GetKnownContentStats().documents, 0u);
  }
  {
    SCOPED_TRACE("no room for texts, or a room too small for this one");
    auto none = EngineWith(kKeywordPolicy, "\"known_text_bytes\": 0");
    EXPECT_NE(Scan(*none, docx).find("kw["), std::string::npos);
    EXPECT_EQ(none->GetKnownContentStats().documents, 0u);
    auto small = EngineWith(kKeywordPolicy, "\"known_text_bytes\": 100");
    EXPECT_NE(Scan(*small, docx).find("kw["), std::string::npos);
    EXPECT_EQ(small->GetKnownContentStats().documents, 0u);
  }
}

}  // namespace

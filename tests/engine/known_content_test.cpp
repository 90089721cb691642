// Archive members an engine found clean are left out of its later scans: the same member in the
// next archive is not extracted again, while everything the decision could depend on (its bytes,
// the channel, a hit elsewhere in the scan, a limit that cut in, a password) still gets a full
// scan. A document's text, and what matching found in it, are kept and decide the same document
// sent again exactly as a fresh scan would.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/digest/ContentDigest.h"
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

// The rule is named kw, so a hit shows up in HitSummary as "kw[" with the positions behind it. The
// target names no channel, which lets the tests scan without one.
const std::string kKeywordPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]})",
           R"({"name": "t", "severity": 3, "condition": "kw"})");
// The same rule, but its target names the PRINT channel alone: one content is a hit or not
// depending on the channel it is sent on.
const std::string kPrintOnlyPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]})",
           R"({"name": "t", "severity": 3, "channels": ["PRINT"], "condition": "kw"})");

// Makes the archives, engines and scans the tests share. The tests judge what an engine kept by
// its counters: a scan whose summary is the same but whose hit counter moved took a shortcut, and
// one whose counter stood still did the work again.
class KnownContentTest : public ::testing::Test {
 protected:
  // Only hit.txt holds the keyword. The two menus differ by a single byte, enough to make them
  // different content.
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
    // The channel object goes in ahead of the file, and without a channel name the input holds the
    // file alone.
    if (!channel.empty()) objects.push_back(&property);
    objects.push_back(&file);
    // Both outputs must be made for this engine's policy, so a caller that passes kept builds it
    // from the same engine's policy builder.
    CVnOutput own(engine.GetPolicyBuilder());
    CVnOutput& output = kept != nullptr ? *kept : own;
    if (ScanObjects(engine, objects, output) != 0) return "failed";
    // The prefix keeps a scan that was cut short from passing for a full one: "incomplete none"
    // does not equal "none".
    return std::string(output.IsScanIncomplete() ? "incomplete " : "") + HitSummary(output);
  }
  // An engine whose configuration folder holds `limits` (the members of vndlp.conf's "limits").
  std::unique_ptr<CVnDLP> EngineWith(const std::string& policy, const std::string& limits) {
    // Each call writes to the same path, so the engine is built right after the write, while the
    // file still holds its own limits.
    m_files.Dir().Write("conf/vndlp.conf", "{\"limits\": {" + limits + "}}");
    return std::make_unique<CVnDLP>(policy, m_files.Dir().Sub("conf") + "/", false);
  }
  cg::testing::ArchiveFolder m_files;
  // A deque, because adding at its end leaves references to earlier elements valid; in a vector
  // the objects a kept output points to could move when a later scan adds one.
  std::deque<CVnRootFile> m_roots;
  std::deque<CVnChannelProperty> m_channels;
};

// The counters add up over the whole test, so each expected number includes the scans before it,
// and the order of the scans matters.
TEST_F(KnownContentTest, AMemberFoundCleanIsLeftOutOfTheNextScan) {
  const std::string first = m_files.Archive("first.zip", {"menu.txt", "notes.txt"});
  const std::string reply = m_files.Archive("reply.zip", {"menu.txt", "hit.txt"});
  const std::string changed = m_files.Archive("changed.zip", {"menu2.txt"});
  CVnDLP engine(kKeywordPolicy, "", false);

  // Both members are new and nothing in the scan hits, so both are stored and none was known.
  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().stored, 2u);
  EXPECT_EQ(engine.GetKnownContentStats().hits, 0u);

  // The known member is left out; the new one is read and hits.
  CVnOutput output(engine.GetPolicyBuilder());
  // menu.txt is known from the first archive although this archive is another file, so knowledge
  // follows the member and not its container. hit.txt is new, is read, and hits.
  EXPECT_NE(Scan(engine, reply, "", "", &output).find("kw["), std::string::npos);
  EXPECT_EQ(engine.GetKnownContentStats().hits, 1u);
  // The archive, then the one member read and its text.
  EXPECT_EQ(output.GetExtractContentTree().Size(), 4u);

  // Both members are known now, which takes the count from 1 to 3.
  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
  EXPECT_EQ(Scan(engine, changed), "none");  // one byte more: read again
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
  // Two from the first archive and menu2.txt make three; the scan of the reply archive, which hit,
  // added nothing.
  EXPECT_EQ(engine.GetKnownContentStats().stored, 3u);

  // Clearing removes the entries but leaves the counters running. The hits therefore stay at 3
  // after the next scan, which shows that both members were read again.
  engine.ForgetKnownContent();
  EXPECT_EQ(engine.GetKnownContentStats().entries, 0u);
  EXPECT_EQ(Scan(engine, first), "none");
  EXPECT_EQ(engine.GetKnownContentStats().hits, 3u);
}

// Each block has its own engine, so its counters start at zero and its case cannot lean on what
// another one kept.
TEST_F(KnownContentTest, WhatTheDecisionCouldDependOnIsScannedInFull) {
  const std::string secret = m_files.Archive("secret.zip", {"hit.txt"});
  const std::string mixed = m_files.Archive("mixed.zip", {"menu.txt", "hit.txt"});
  const std::string menu = m_files.Archive("menu.zip", {"menu.txt"});
  const std::string two = m_files.Archive("two.zip", {"menu.txt", "notes.txt"});
  const std::string locked = m_files.Archive("locked.zip", {"menu.txt"}, {"-ppw123"});

  {
    SCOPED_TRACE("a member clean on a channel no target names still hits on one that does");
    CVnDLP engine(kPrintOnlyPolicy, "", false);
    // No target applies to this channel, so the secret member counts as clean here and is stored.
    // That verdict must not carry over to PRINT.
    EXPECT_EQ(Scan(engine, secret, "FILE_ACCESS"), "none");
    EXPECT_EQ(engine.GetKnownContentStats().stored, 1u);
    EXPECT_NE(Scan(engine, secret, "PRINT").find("kw["), std::string::npos);
    EXPECT_EQ(Scan(engine, secret, "FILE_ACCESS"), "none");
    // A count of 1 belongs to the repeated FILE_ACCESS scan; had the PRINT scan used the stored
    // entry, it would be 2 and the hit would have been missed.
    EXPECT_EQ(engine.GetKnownContentStats().hits, 1u);  // the last one only
  }
  {
    SCOPED_TRACE("a scan in which something hit keeps none of its members");
    CVnDLP engine(kKeywordPolicy, "", false);
    // menu.txt is clean by itself, but it shares the scan with a member that hits, so it is not
    // stored either.
    EXPECT_NE(Scan(engine, mixed).find("kw["), std::string::npos);
    EXPECT_EQ(engine.GetKnownContentStats().stored, 0u);
    EXPECT_EQ(Scan(engine, menu), "none");
    // Still zero when menu.txt comes alone: it is read afresh, since the scan that hit left
    // nothing behind.
    EXPECT_EQ(engine.GetKnownContentStats().hits, 0u);
  }
  {
    SCOPED_TRACE("a scan that a limit cut keeps none of its members");
    // The archive has two members and the limit allows one. Even the member that was read is not
    // stored, because the scan as a whole is incomplete.
    auto engine = EngineWith(kKeywordPolicy, "\"max_archive_members\": 1");
    ASSERT_TRUE(engine->IsValid()) << engine->GetError();
    EXPECT_EQ(Scan(*engine, two).rfind("incomplete", 0), 0u);
    EXPECT_EQ(engine->GetKnownContentStats().stored, 0u);
  }
  {
    SCOPED_TRACE("members a password opened are not kept");
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(engine, locked, "", "pw123"), "none");
    // The scan succeeded and found nothing, so being opened by a password is what kept the member
    // out.
    EXPECT_EQ(engine.GetKnownContentStats().stored, 0u);
  }
  {
    SCOPED_TRACE("another engine (a policy loaded again) knows nothing yet");
    CVnDLP before(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(before, menu), "none");
    // The policy text is the same as before; what is known belongs to the engine object, not to
    // the policy's content.
    CVnDLP after(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(after, menu), "none");
    EXPECT_EQ(after.GetKnownContentStats().hits, 0u);
  }
}

// Stored counts what was ever added, entries what is held now. Three members into two places leave
// stored at 3 and entries at 2, so one had to give way.
TEST_F(KnownContentTest, TheLimitBoundsWhatIsKept) {
  const std::string three = m_files.Archive("three.zip", {"menu.txt", "notes.txt", "menu2.txt"});
  auto bounded = EngineWith(kKeywordPolicy, "\"known_members\": 2");
  ASSERT_TRUE(bounded->IsValid()) << bounded->GetError();
  EXPECT_EQ(Scan(*bounded, three), "none");
  EXPECT_EQ(bounded->GetKnownContentStats().stored, 3u);
  EXPECT_EQ(bounded->GetKnownContentStats().entries, 2u);
  EXPECT_EQ(bounded->GetKnownContentStats().maxEntries, 2u);

  // Zero switches the keeping off. The archive is scanned twice because only a second scan could
  // show a hit.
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
  // Index 0 is passed over: real nodes start at 1. The order of the lines stands for the node
  // number, so two equal texts mean the same nodes in the same order.
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* data = dynamic_cast<const vndlp::common::CVnData*>(content[i]);
    // An empty slot prints kind 0, and a node that is not a data object prints size 0, so such
    // nodes still take up a line in the comparison.
    shape += std::to_string(content[i] != nullptr ? content[i]->kind : 0) + " " +
             std::to_string(data != nullptr ? data->size : 0) + "\n";
  }
  return shape;
}

// Sends each document twice through one engine and compares summary, content tree and explanation
// of the two scans, so a shortcut that altered any of them would show.
TEST_F(KnownContentTest, ADocumentScannedAgainIsNotExtractedAgainAndDecidesAlike) {
  doccorpus::Writer writer;
  const std::string docx =
      doccorpus::Docx(writer, "plan.docx", {"the budget for the year", "a topsecret annex"});
  const std::string pdf = writer.File(
      "plan.pdf", doccorpus::Pdf({{"first page of the plan"}, {"the topsecret figures"}}));
  const std::string clean = doccorpus::Docx(writer, "menu.docx", {"the lunch menu for friday"});
  const std::string changed = doccorpus::Docx(writer, "menu2.docx", {"the lunch menu for friday!"});
  CVnDLP engine(kKeywordPolicy, "", false);
  // The number of document hits expected so far. A document's first scan must leave it alone and
  // its second must raise it by exactly one, so it ends at 3.
  uint64_t saved = 0;
  for (const std::string& path : {docx, pdf, clean}) {
    SCOPED_TRACE(path);
    CVnOutput first(engine.GetPolicyBuilder());
    CVnOutput again(engine.GetPolicyBuilder());
    // Both outputs ask for the explanation, since the outcome kept for an explained scan differs
    // from that of a plain one.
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
  // One more character in the text gives another file, so the count of document hits must not
  // move.
  EXPECT_EQ(Scan(engine, changed), "none");  // other bytes: extracted
  EXPECT_EQ(engine.GetKnownContentStats().documentHits, saved);
  engine.ForgetKnownContent();
  EXPECT_EQ(engine.GetKnownContentStats().documents, 0u);
}

// Each block makes a case in which no document text may be kept, and checks that the scan's answer
// does not suffer from it.
TEST_F(KnownContentTest, TextCutByALimitOrLyingInTheFileIsNotKept) {
  doccorpus::Writer writer;
  // The keyword comes after 4000 letters, so a limit of 1000 bytes cuts the text before it. A cut
  // text that was kept could later pass for the whole document.
  const std::string docx =
      doccorpus::Docx(writer, "long.docx", {std::string(4000, 'a') + " topsecret"});
  const std::string text = writer.File("plain.txt", "the lunch menu for friday\n");
  {
    SCOPED_TRACE("the text limit cut the extraction");
    auto engine = EngineWith(kKeywordPolicy, "\"max_text_bytes\": 1000");
    ASSERT_TRUE(engine->IsValid()) << engine->GetError();
    EXPECT_EQ(Scan(*engine, docx).rfind("incomplete", 0), 0u);
    // The second scan must be incomplete again: the cut of the first one may not be forgotten.
    EXPECT_EQ(Scan(*engine, docx).rfind("incomplete", 0), 0u);
    EXPECT_EQ(engine->GetKnownContentStats().documents, 0u);
  }
  {
    SCOPED_TRACE("plain text is matched where it lies");
    // There is no extracted text to save here, so a clean scan still leaves the document count at
    // zero.
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_EQ(Scan(engine, text), "none");
    EXPECT_EQ(engine.GetKnownContentStats().documents, 0u);
  }
  {
    SCOPED_TRACE("no room for texts, or a room too small for this one");
    auto none = EngineWith(kKeywordPolicy, "\"known_text_bytes\": 0");
    EXPECT_NE(Scan(*none, docx).find("kw["), std::string::npos);
    EXPECT_EQ(none->GetKnownContentStats().documents, 0u);
    // The text is some 4010 characters long and cannot fit into 100 bytes. It is still matched and
    // hits; it is just not kept.
    auto small = EngineWith(kKeywordPolicy, "\"known_text_bytes\": 100");
    EXPECT_NE(Scan(*small, docx).find("kw["), std::string::npos);
    EXPECT_EQ(small->GetKnownContentStats().documents, 0u);
  }
}

// Every rule kind whose outcome is kept: keywords, a regex with a minimum count, a data identifier
// (positions of the card number; a number that fails its check is a candidate the explanation
// shows as turned down), a semantic feature (its sentences).
const std::string kEveryKindPolicy = Policy(
    R"({"name": "kw", "type": "keyword", "keywords": ["topsecret"]},
       {"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"], "min_count": 2},
       {"name": "card", "type": "data_identifier", "identifiers": ["credit_card"]},
       {"name": "sem", "type": "semantic_feature", "features": [
         {"name": "merger_talk", "threshold": 9, "terms": [
           {"text": "acquisition", "weight": 4}, {"text": "due diligence", "weight": 5}]}]})",
    R"({"name": "t_kw", "severity": 3, "condition": "kw"},
       {"name": "t_rx", "severity": 2, "condition": "rx"},
       {"name": "t_card", "severity": 4, "condition": "card"},
       {"name": "t_sem", "severity": 1, "condition": "sem"})");

// The semantic results' sentences and the fingerprints' similarities of every tree, which
// HitSummary does not show.
std::string DetectionTexts(const CVnOutput& output) {
  // The texts follow the order of trees and nodes, so comparing two results also compares which
  // tree and in what order each sentence was found.
  std::string texts;
  for (const auto& tree : output.GetResultTrees()) {
    for (const auto& node : tree.GetNodeList()) {
      if (const auto* semantic =
              dynamic_cast<const vndlp::policyengine::CVnSemanticResult*>(node.m_value)) {
        for (const auto& data : semantic->GetSemanticData()) texts += data.m_strText + "\n";
      }
    }
  }
  return texts;
}

// The reference comes from an engine with no room for texts; the engine under test gets the same
// document three times and must match that reference each time, however it reached its answer.
TEST_F(KnownContentTest, ADocumentThatHitIsMatchedOnceAndDecidedAsAFreshScanWouldAfter) {
  doccorpus::Writer writer;
  // Made to meet each rule narrowly: two PRJ numbers for a minimum count of 2, and weights 4 and 5
  // in one sentence for a threshold of 9. The first card number has a Luhn sum of 30 and passes,
  // the second has 31 and is turned down.
  const doccorpus::Paragraphs body = {"the budget for the year, see PRJ-1234 and PRJ-5678",
                                      "card 4111 1111 1111 1111 on file, not 4111 1111 1111 1112",
                                      "the acquisition needs due diligence first.",
                                      "a topsecret annex"};
  struct Case {
    const char* name;
    std::string path;
    bool hits;
  } cases[] = {
      {"docx", doccorpus::Docx(writer, "plan.docx", body), true},
      {"pdf", writer.File("plan.pdf", doccorpus::Pdf({{body[0], body[1]}, {body[2], body[3]}})),
       true},
      {"clean docx", doccorpus::Docx(writer, "menu.docx", {"the lunch menu for friday"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    // A new engine for each document lets the loop below state its counters as absolute numbers.
    CVnDLP engine(kEveryKindPolicy, "", false);
    ASSERT_TRUE(engine.IsValid()) << engine.GetError();
    // A fresh scan by an engine that keeps nothing, for reference.
    auto keepsNothing = EngineWith(kEveryKindPolicy, "\"known_text_bytes\": 0");
    CVnOutput reference(keepsNothing->GetPolicyBuilder());
    reference.SetExplain(true);
    const std::string fresh = Scan(*keepsNothing, c.path, "", "", &reference);
    // Works in both directions: the clean document must answer "none" and the other two must not.
    EXPECT_EQ(fresh == "none", !c.hits) << fresh;
    if (c.hits) {
      // The bracket is part of the search, as HitSummary prints it right after a rule's name; all
      // four rules must hit, or the comparisons below would leave a rule kind untested.
      for (const char* rule : {"kw[", "rx[", "card[", "sem["})
        EXPECT_NE(fresh.find(rule), std::string::npos) << rule << " in " << fresh;
    }
    // The expected counts follow the number of the send: 0 and 0 on the first, 1 and 1 on the
    // second, 2 and 2 on the third, for matches and documents alike.
    for (uint64_t send = 0; send < 3; ++send) {
      SCOPED_TRACE("send " + std::to_string(send));
      CVnOutput output(engine.GetPolicyBuilder());
      output.SetExplain(true);
      EXPECT_EQ(Scan(engine, c.path, "", "", &output), fresh);
      EXPECT_EQ(ContentShape(output), ContentShape(reference));
      EXPECT_EQ(DetectionTexts(output), DetectionTexts(reference));
      EXPECT_EQ(output.GetExplanation(), reference.GetExplanation());
      // The first send matched the text; every later one took what it found then.
      EXPECT_EQ(engine.GetKnownContentStats().matchHits, send == 0 ? 0u : send * 1u);
      EXPECT_EQ(engine.GetKnownContentStats().documentHits, send);
    }
    // Holds for the clean document too: that nothing was found is an outcome worth keeping.
    EXPECT_GT(engine.GetKnownContentStats().matchedTexts, 0u);
    // Kept outcomes are charged at least 256 bytes each on average, so the byte limit also bounds
    // outcomes that hold no hits.
    EXPECT_GE(engine.GetKnownContentStats().matchBytes,
              engine.GetKnownContentStats().matchedTexts * 256u);
    // Not explained: another outcome (the explanation's candidates are not made), matched afresh.
    const uint64_t hits = engine.GetKnownContentStats().matchHits;
    EXPECT_EQ(Scan(engine, c.path), fresh);
    EXPECT_EQ(engine.GetKnownContentStats().matchHits, hits);
    // The plain scan just before kept its own outcome, so this one finds it and the count rises.
    EXPECT_EQ(Scan(engine, c.path), fresh);
    EXPECT_GT(engine.GetKnownContentStats().matchHits, hits);
  }
}

// The counter of match hits tells reuse from fresh matching here, because the summaries would
// mostly look the same either way.
TEST_F(KnownContentTest, WhatTheMatchesCouldDependOnIsMatchedAfresh) {
  doccorpus::Writer writer;
  const std::string plan = doccorpus::Docx(writer, "plan.docx", {"the topsecret plan"});
  // The change lies outside the keyword, so both documents hit. A reused outcome would give the
  // right answer for the wrong reason, and only the counter would tell.
  const std::string other = doccorpus::Docx(writer, "plan2.docx", {"the topsecret plaN"});
  auto matchHits = [](CVnDLP& engine) { return engine.GetKnownContentStats().matchHits; };
  {
    SCOPED_TRACE("one changed byte");
    CVnDLP engine(kKeywordPolicy, "", false);
    EXPECT_NE(Scan(engine, plan).find("kw["), std::string::npos);
    EXPECT_NE(Scan(engine, other).find("kw["), std::string::npos);
    EXPECT_EQ(matchHits(engine), 0u);
  }
  {
    SCOPED_TRACE("a channel the policy's channel conditions treat apart");
    CVnDLP engine(kPrintOnlyPolicy, "", false);
    EXPECT_EQ(Scan(engine, plan, "FILE_ACCESS"), "none");
    EXPECT_NE(Scan(engine, plan, "PRINT").find("kw["), std::string::npos);
    // Two channels, two outcomes: the empty one from FILE_ACCESS must not answer for PRINT.
    EXPECT_EQ(matchHits(engine), 0u);
    EXPECT_EQ(Scan(engine, plan, "FILE_ACCESS"), "none");
    EXPECT_NE(Scan(engine, plan, "PRINT").find("kw["), std::string::npos);
    // One hit per channel. The outcomes are held side by side, and the later one did not replace
    // the earlier.
    EXPECT_EQ(matchHits(engine), 2u);
  }
  {
    SCOPED_TRACE("a policy loaded again, and a clear");
    CVnDLP before(kKeywordPolicy, "", false);
    EXPECT_NE(Scan(before, plan).find("kw["), std::string::npos);
    CVnDLP after(kKeywordPolicy, "", false);
    EXPECT_NE(Scan(after, plan).find("kw["), std::string::npos);
    EXPECT_EQ(matchHits(after), 0u);
    // Clearing drops the outcomes as well as the texts, so the next scan has to match again and
    // the count stays at zero.
    after.ForgetKnownContent();
    EXPECT_EQ(after.GetKnownContentStats().matchedTexts, 0u);
    EXPECT_NE(Scan(after, plan).find("kw["), std::string::npos);
    EXPECT_EQ(matchHits(after), 0u);
  }
  {
    SCOPED_TRACE("no room for outcomes");
    auto none = EngineWith(kKeywordPolicy, "\"known_match_bytes\": 0");
    ASSERT_TRUE(none->IsValid()) << none->GetError();
    EXPECT_NE(Scan(*none, plan).find("kw["), std::string::npos);
    EXPECT_NE(Scan(*none, plan).find("kw["), std::string::npos);
    EXPECT_EQ(none->GetKnownContentStats().matchedTexts, 0u);
    // Texts and outcomes have separate limits: the second scan saves the extraction but still does
    // the matching.
    EXPECT_EQ(none->GetKnownContentStats().documentHits, 1u);  // the text is still kept
  }
}

// Tells the two kinds of kept data apart: a text may be kept once its own extraction is complete,
// a matching outcome only when the whole scan is.
TEST_F(KnownContentTest, AnIncompleteScanKeepsNoMatches) {
  doccorpus::Writer writer;
  const std::string plan = doccorpus::Docx(writer, "plan.docx", {"the topsecret plan"});
  // How many content nodes the document makes alone; a node limit one above cuts the scan at
  // the second text sent with it.
  CVnDLP counting(kKeywordPolicy, "", false);
  CVnOutput alone(counting.GetPolicyBuilder());
  ASSERT_NE(Scan(counting, plan, "", "", &alone).find("kw["), std::string::npos);
  const size_t nodes = alone.GetExtractContentTree().Size();
  // If the document alone makes N nodes, the limit is N + 1, so the document fits in full both in
  // the joint scan and in the later scans by itself.
  auto engine = EngineWith(kKeywordPolicy, "\"max_nodes\": " + std::to_string(nodes + 1));
  ASSERT_TRUE(engine->IsValid()) << engine->GetError();
  CVnRootFile& file = m_roots.emplace_back();
  file.SetSourceKind(1);
  file.SetPath(plan);
  const std::string text = "a note";
  vndlp::common::CVnProperty first(vndlp::common::kKindTextContent);
  vndlp::common::CVnProperty second(vndlp::common::kKindTextContent);
  for (auto* property : {&first, &second}) {
    property->SetData(text.data(), uint32_t(text.size()));
    property->SetEncoding("utf-8");
  }
  CVnOutput cut(engine->GetPolicyBuilder());
  // The file has to come first, so that its nodes exist before the limit is reached; with the
  // texts in front the document itself could be cut.
  ASSERT_EQ(ScanObjects(*engine, {&file, &first, &second}, cut), 0);
  EXPECT_TRUE(cut.IsScanIncomplete());
  // The cut does not lose what was already found: the keyword is still reported.
  EXPECT_NE(HitSummary(cut).find("kw["), std::string::npos);
  EXPECT_EQ(engine->GetKnownContentStats().documents, 1u);  // its extraction ran to its end
  EXPECT_EQ(engine->GetKnownContentStats().matchedTexts, 0u);
  // Alone it is read in full: matched (on the kept text), then kept.
  EXPECT_NE(Scan(*engine, plan).find("kw["), std::string::npos);
  // Zero although the document was scanned before: the incomplete scan left no outcome to reuse,
  // and this complete one stores the first.
  EXPECT_EQ(engine->GetKnownContentStats().matchHits, 0u);
  EXPECT_GT(engine->GetKnownContentStats().matchedTexts, 0u);
  EXPECT_NE(Scan(*engine, plan).find("kw["), std::string::npos);
  EXPECT_EQ(engine->GetKnownContentStats().matchHits, 1u);
}

// A caller may lend a digest to name the content. The test lends a wrong one and a right one and
// looks at what is kept under each.
TEST_F(KnownContentTest, TheCallersDigestNamesTheTextOnlyWhenItIsTheDigestOfTheBytes) {
  doccorpus::Writer writer;
  const std::string path = doccorpus::Docx(writer, "plan.docx", {"the topsecret plan"});
  const std::string bytes = cg::testing::ReadFile(path);
  ASSERT_FALSE(bytes.empty());
  cg::ContentDigest digest{};
  ASSERT_TRUE(cg::DigestContent(bytes.data(), bytes.size(), &digest));
  // The digest is lent as its raw bytes in a string, not as hexadecimal text.
  const std::string right(reinterpret_cast<const char*>(digest.data()), digest.size());
  std::string wrong = right;
  // Flipping one bit keeps the length right and makes sure that the value differs, so the digest
  // can be turned down for its content alone.
  wrong[0] = char(wrong[0] ^ 1);
  // The document in memory, with the digest a caller lends (none when empty).
  auto scanImage = [&](CVnDLP& engine, const std::string& lent) {
    // The bytes and the path are both set, so the object describes the same document that Scan
    // reads from the file.
    CVnRootFile& file = m_roots.emplace_back();
    file.SetData(bytes.data(), uint32_t(bytes.size()));
    file.SetSourceKind(1);
    file.SetPath(path);
    file.contentDigest = lent;
    CVnOutput output(engine.GetPolicyBuilder());
    if (ScanObjects(engine, {&file}, output) != 0) return std::string("failed");
    return HitSummary(output);
  };
  {
    SCOPED_TRACE("a digest that is not of the bytes: nothing is kept under it");
    CVnDLP engine(kKeywordPolicy, "", false);
    const std::string fresh = scanImage(engine, wrong);
    EXPECT_NE(fresh.find("kw["), std::string::npos);
    // The scan itself is not harmed and still hits; what the wrong digest costs is the keeping, so
    // the next scan finds nothing to reuse.
    EXPECT_EQ(engine.GetKnownContentStats().documents, 0u);
    EXPECT_EQ(scanImage(engine, ""), fresh);
    EXPECT_EQ(engine.GetKnownContentStats().documentHits, 0u);
  }
  {
    SCOPED_TRACE("the digest of the bytes: the same key as the engine's own");
    CVnDLP engine(kKeywordPolicy, "", false);
    const std::string fresh = scanImage(engine, right);
    EXPECT_EQ(engine.GetKnownContentStats().documents, 1u);
    // No digest is lent this time, so a hit means that the engine's own digest of the bytes led to
    // the same entry.
    EXPECT_EQ(scanImage(engine, ""), fresh);
    EXPECT_EQ(Scan(engine, path), fresh);  // read from the file: the same bytes
    // The scan from memory without a digest and the scan from the file each count once, for the
    // text and for its matches.
    EXPECT_EQ(engine.GetKnownContentStats().documentHits, 2u);
    EXPECT_EQ(engine.GetKnownContentStats().matchHits, 2u);
  }
}

}  // namespace

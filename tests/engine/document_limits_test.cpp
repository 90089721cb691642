// Hostile and broken documents, each the smallest one that shows its fault, written by the test:
// the scan never fails or hangs on them, the limit that cuts in is noted, and the file is still
// decided (its tree exists and its type and size rules apply).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/DocumentCorpus.h"
#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

// One row of the table that the single parameterized test below walks through. The document is
// built when make runs, inside the test that owns the Writer, so listing the cases costs no large
// buffers. The limits text goes between braces as it stands, so it must be valid JSON members
// without the outer braces.
struct HostileCase {
  const char* name;
  std::function<std::string(const doccorpus::Writer&)> make;
  std::string limits;  // vndlp.conf "limits" members, or empty
  const char* note;    // a part of the expected note, or "" when none is needed
};

// Reserving the full size up front avoids regrowth for the large counts used here; zero times
// gives an empty string.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Called while gtest registers the tests, so a lambda here must not capture anything that dies
// with this function; each one works from its Writer argument alone.
std::vector<HostileCase> HostileCases() {
  using namespace doccorpus;
  return {
      {"docx_part_bomb",
       [](const Writer& w) {
         // 16 MiB of one letter packs to some 16 KiB: past the ratio limit.
         return w.Package(
             "bomb.docx",
             {{"[Content_Types].xml",
               "<Types><Override PartName=\"/word/document.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
              {"word/document.xml",
               "<w:document><w:t>" + std::string(16u << 20, 'a') + "</w:t></w:document>"}});
       },
       "", "ratio limit"},
      {"text_limit_cuts_a_long_document",
       [](const Writer& w) { return Docx(w, "long.docx", {Repeat("filler words ", 20000)}); },
       "\"max_text_bytes\": 1000", "text limit (1000 bytes)"},
      {"text_limit_cuts_a_long_workbook",
       [](const Writer& w) {
         // All 2000 rows point at the same shared string, so a small table yields far more text
         // than it stores: 12 letters times 2000 rows is 24000 bytes, well past the 1000 allowed.
         std::string cells;
         for (uint16_t row = 0; row < 2000; ++row)
           cells += XlsLabelSst(row, 0, 0) + XlsRk(row, 1, XlsRkInt(row));
         return w.File("long.xls", Xls({{"Long", cells}}, {{u"filler words"}}));
       },
       "\"max_text_bytes\": 1000", "text limit (1000 bytes)"},
      {"xls_table_claims_four_billion_strings",
       [](const Writer& w) {
         // 0xFFFFFFF0 is 4294967280 strings that are claimed but absent. With the one real string
         // the claim is 4294967281, the total the note must name, next to the 1 that could be
         // read.
         XlsOptions options;
         options.missingShared = 0xFFFFFFF0u;
         return w.File("claims.xls",
                       Xls({{"S", XlsLabelSst(0, 0, 0)}}, {{u"only string"}}, options));
       },
       "", "cut after 1 of 4294967281 strings"},
      {"truncated_docx",
       [](const Writer& w) {
         // A zip keeps its central directory at the end, so the first half of a package still
         // starts like a zip but has lost its index.
         const std::string whole = cg::testing::ReadFile(Docx(w, "whole.docx", {"some text"}));
         return w.File("cut.docx", whole.substr(0, whole.size() / 2));
       },
       "", ""},
      {"garbage_after_zip_header",
       [](const Writer& w) {
         // The first four bytes are a zip local file header signature; what follows is filler, not
         // a usable header.
         return w.File("junk.docx", "PK\x03\x04" + std::string(5000, '\x7f'));
       },
       "", ""},
      {"broken_pdf",
       [](const Writer& w) {
         // The catalog points at object 9, which does not exist, and there is no cross-reference
         // table to look it up in.
         return w.File(
             "broken.pdf",
             "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\ntrailer << /Root 1 0 R >>\n");
       },
       "", ""},
      {"pdf_without_xref",
       [](const Writer& w) {
         // Everything from the first "xref" on is dropped, so objects can only be found by
         // searching the body for them.
         std::string pdf = Pdf({{"recovered text"}});
         return w.File("noxref.pdf", pdf.substr(0, pdf.find("xref")));
       },
       "", ""},
      {"rtf_nested_groups",
       [](const Writer& w) {
         // With the header's own brace 200001 groups are opened and 10 closed, so a reader that
         // recurses per group would go 200000 levels deep.
         return w.File("deep.rtf",
                       "{\\rtf1 " + std::string(200000, '{') + "deep" + std::string(10, '}'));
       },
       "", ""},
      {"rtf_bin_past_the_end",
       [](const Writer& w) { return w.File("bin.rtf", "{\\rtf1 text \\bin999999999 x}"); }, "", ""},
      {"html_nested_elements",
       [](const Writer& w) {
         // None of the 100000 elements is closed, so the tree is as deep as it is long.
         return w.File("deep.html", "<html><body>" + Repeat("<div>", 100000) + "text");
       },
       "", ""},
      {"xml_entity_expansion",
       [](const Writer& w) {
         // Entity a is 1000 letters long and each later one is ten references to the one before: b
         // stands for 10000 letters, c for 100000, and j for 1000 times 10 to the ninth, a
         // trillion, from a few kilobytes of XML.
         std::string doc =
             "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
         for (int i = 1; i < 10; ++i) {
           // For i = 1 this defines b as ten times "&a;", for i = 9 it defines j as ten times
           // "&i;".
           doc += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"" +
                  Repeat("&" + std::string(1, static_cast<char>('a' + i - 1)) + ";", 10) + "\">";
         }
         doc += "]><w:document><w:p><w:t>&j;</w:t></w:p></w:document>";
         return w.Package(
             "laughs.docx",
             {{"[Content_Types].xml",
               "<Types><Override PartName=\"/word/document.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
              {"word/document.xml", doc}});
       },
       "", ""},
      {"mail_with_many_parts",
       [](const Writer& w) {
         // Fifty small parts against a limit of 10 members: it is their number that trips the
         // limit, not their size.
         std::string mail =
             "From: a@b.c\r\nTo: d@e.f\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
         for (int i = 0; i < 50; ++i)
           mail += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
         return w.File("many.eml", mail + "--b--\r\n");
       },
       "\"max_archive_members\": 10", "member limit 10"},
      {"mail_nested_multiparts",
       [](const Writer& w) {
         // Multipart b0 holds one part that is multipart b1, and so on to b40, 41 levels in all.
         // No boundary is ever closed, and the innermost text lies far below the 16 levels the
         // note names.
         std::string mail =
             "From: a@b.c\r\nTo: d@e.f\r\nSubject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
         for (int i = 0; i < 40; ++i) {
           mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                   std::to_string(i + 1) + "\r\n\r\n";
         }
         return w.File("deep.eml", mail + "--b40\r\n\r\ninnermost\r\n");
       },
       "", "nested deeper than 16"},
      {"mail_broken_base64",
       [](const Writer& w) {
         // The body opens with characters outside the base64 alphabet and misplaced padding, then
         // goes on with a valid group, QUJD, which encodes ABC.
         return w.File(
             "b64.eml",
             "From: a@b.c\r\nTo: d@e.f\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!=*=\r\nQUJD\r\n");
       },
       "", ""},
  };
}

class DocumentLimitsTest : public ::testing::TestWithParam<HostileCase> {};

// Builds the case's document, scans it with an engine of its own, and asks for two things: the
// size rule hit, and the expected note if the case names one.
TEST_P(DocumentLimitsTest, TheFileIsStillDecided) {
  const HostileCase& c = GetParam();
  doccorpus::Writer writer;
  const std::string path = c.make(writer);
  ASSERT_FALSE(path.empty());
  std::string conf;
  if (!c.limits.empty()) {
    // For the text limit cases this writes {"limits": {"max_text_bytes": 1000}}. Without limits
    // conf stays empty and the engine is given no configuration folder.
    writer.File("conf/vndlp.conf", "{\"limits\": {" + c.limits + "}}");
    conf = writer.Dir().Sub("conf/");
  }
  // A size rule that every file meets: the file is decided even when its content is not read.
  CVnDLP engine(Policy(R"({"name": "size", "type": "file_size", "min_bytes": 1})",
                       R"({"name": "t", "severity": 1, "condition": "size"})"),
                conf, false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(path);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&file}, output), 0);
  // HitSummary prints a hit without positions as the rule's name and empty brackets, so "size[]"
  // means that the size rule itself was decided as met.
  EXPECT_NE(HitSummary(output).find("size[]"), std::string::npos) << HitSummary(output);
  // Cases with an empty note only have to end and be decided; whatever notes they leave are not
  // checked.
  if (*c.note != '\0') {
    std::string notes;
    for (const std::string& note : output.GetScanNotes()) notes += note + "\n";
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, DocumentLimitsTest, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           // gtest puts this into the test's name, so case names must be unique
                           // and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace

// Documents of every format the engine reads, written at test time (packages zipped by the 7z
// command): each one's text is found below its file as an embedded text node, in reading order,
// without the markup, instructions and hidden parts of the format; files inside documents hang one
// level deeper; the type comes from the content, never the name.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <utf8.h>

#include "tests/engine/DocumentCorpus.h"
#include "tests/engine/engine_test_support.h"

namespace {

using doccorpus::Writer;
using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;
using enginetest::Utf16Le;
using vndlp::common::CVnEmbedFile;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

// Every text node below the scanned file, with its level, in content order.
struct ExtractedText {
  // Pairs of a node's level and its text. Order matters: tests read nodes[0] as the scanned file's
  // own text and take the texts of files inside it from the later entries.
  std::vector<std::pair<uint32_t, std::string>> nodes;
  std::string All() const {
    // A newline is put after each node's text, even where the text already ends in one. An
    // expected string that ends in "\n" can therefore match at the end of a node whose own text
    // has no newline there.
    std::string all;
    for (const auto& [level, text] : nodes) all += text + "\n";
    return all;
  }
};

// Walks the content tree from index 1, because entry 0 is the input itself. Nodes that are not
// embedded files, are not of kind 8 or do not have the text content type are passed over, so
// archives, members and documents do not appear, just the text taken from them.
ExtractedText TextsOf(const CVnOutput& output) {
  ExtractedText texts;
  const auto& content = output.GetExtractContentTree();
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* node = dynamic_cast<const CVnEmbedFile*>(content[static_cast<int64_t>(i)]);
    if (node == nullptr || node->kind != 8 || node->contentType != vndlp::common::kContentTypeText)
      continue;
    // The bytes are copied by size and not as a C string, so a zero byte inside a text would not
    // cut it short in a comparison.
    texts.nodes.emplace_back(node->level,
                             std::string(reinterpret_cast<const char*>(node->data), node->size));
  }
  return texts;
}

// Joins the scan's notes, one a line. The tests search the result for parts of a note and print it
// when an expectation fails, since a note often tells why a text is missing.
std::string Notes(const CVnOutput& output) {
  std::string all;
  for (const std::string& note : output.GetScanNotes()) all += note + "\n";
  return all;
}

// The same two characters as kSecret, in another charset. Cases write these bytes into a document
// and look for kSecret's form in the result, which proves that the text was converted and not just
// copied.
const std::string kGbkSecret = "\xBB\xFA\xC3\xDC";  // 机密 in GBK
const std::string kSecret = "机密";

struct FormatCase {
  const char* name;
  // An empty path means the document could not be written; the test stops there, so a failed
  // writer is not mistaken for a failed extraction.
  std::function<std::string(const Writer&)> make;  // answers the file's path
  // Matched as substrings, each one after the end of the one before. A trailing "\n" also asserts
  // that the line ends right there.
  std::vector<std::string> present;                // texts that must be found, in this order
  std::vector<std::string> absent;                 // markup and hidden parts that must not be
  const char* fileType;                            // a short name the file's type must match
};

std::vector<FormatCase> FormatCases() {
  using namespace doccorpus;
  return {
      {"docx_body_runs_and_header",
       [](const Writer& w) {
         // The header line is expected after the body paragraphs, although it belongs above them
         // on a page.
         return Docx(w, "report.docx", {"Project Falcon budget", "机密项目 second paragraph"},
                     {"Internal header line"});
       },
       {"Project Falcon budget\n", "机密项目 second paragraph", "Internal header line"},
       {"PAGE", "w:t", "left"},
       "docx"},
      {"xlsx_shared_strings_and_cells",
       [](const Writer& w) {
         // The rows hold no "Customers": that is the sheet name the writer gives, and it must come
         // out as a line before the cells. Cells of a row are joined by tabs and rows end in a
         // newline, so a keyword cannot match across two cells by accident.
         return Xlsx(w, "people.xlsx",
                     {{"Name", "Phone", "Age"},
                      {"Zhang San", "13800138000", "42"},
                      {"Li Si", "13900139000", "37"}});
       },
       {"Customers", "Name\tPhone\tAge\n", "Zhang San\t13800138000\t42\n",
        "Li Si\t13900139000\t37"},
       {"PHONETIC", "SUM"},
       "xlsx"},
      {"pptx_slides_in_natural_order",
       [](const Writer& w) {
         Paragraphs slides;
         // Eleven slides, so that order by name and order by number differ: by name, 10 and 11
         // come before 2. "slide number 2\n" would then be found behind slide 10, and the search
         // for "slide number 10\n" that follows it would fail. The newline after "slide number 1"
         // keeps it from matching slide 10 or 11.
         for (int i = 1; i <= 11; ++i) slides.push_back("slide number " + std::to_string(i));
         return Pptx(w, "deck.pptx", slides);
       },
       {"slide number 1\n", "slide number 2\n", "slide number 10\n", "slide number 11"},
       {"en-US"},
       "pptx"},
      {"odt_paragraphs_and_blanks",
       [](const Writer& w) {
         // The paragraphs given here have one blank, the expected texts two: the writer puts a
         // text:s element at a paragraph's first blank, and that element must come out as a blank
         // although it holds no characters.
         return Odf(w, "letter.odt", "odt", {"Dear partner", "机密 terms"});
       },
       {"Dear  partner\n", "机密  terms"},
       {"office:"},
       "odt"},
      {"ods_cells",
       [](const Writer& w) {
         return Odf(w, "sheet.ods", "ods", {"row one", "row two"});
       },
       {"row one", "row two"},
       {},
       "ods"},
      {"odp_pages",
       [](const Writer& w) {
         return Odf(w, "talk.odp", "odp", {"first page", "second page"});
       },
       {"first page", "second page"},
       {},
       "odp"},
      {"pdf_pages",
       [](const Writer& w) {
         // Parentheses delimit literal strings in PDF, so a pair inside the text checks that they
         // come through as text. The font name and the BT operator belong to the page's
         // instructions and must stay out.
         return w.File("scan.pdf",
                       Pdf({{"Payroll summary", "Account (private)"}, {"page two text"}}));
       },
       {"Payroll summary", "Account (private)", "page two text"},
       {"Helvetica", "BT"},
       "pdf"},
      {"rtf_code_pages_and_unicode",
       [](const Writer& w) {
         // Braces open and close groups in RTF, so "{draft}" checks that literal ones are told
         // from the markup. The GBK bytes must come out as kSecret, and as "?" may not appear at
         // all, a character replaced by a question mark fails the case.
         return w.File("memo.rtf", Rtf({"Board memo {draft}", "second line"}, kGbkSecret, "Hello"));
       },
       {"Board memo {draft}\n", "second line", kSecret, "Hello", "link"},
       {"Arial", "SimSun", "hidden_mark", "89504e", "HYPERLINK", "?"},
       "rtf"},
      {"html_declared_legacy_charset",
       [](const Writer& w) {
         // The body is in GBK as the page declares, and "&amp;" must come out as a plain "&".
         // Script, style and tags must leave nothing behind, while table cells are joined by a
         // tab.
         return w.File("page.html",
                       Html("gbk", {"Quarterly " + kGbkSecret + " figures", "a &amp; b"}));
       },
       {"Report", "Quarterly 机密 figures", "a & b", "cell1\tcell2"},
       {"scriptonly", "color", "<p>"},
       "html"},
      {"text_big5",
       [](const Writer& w) {
         std::string big5;
         // Plain text declares no charset, so the engine has to tell it from the bytes alone.
         // Forty equal lines give it more to judge by than one would; finding the line once is
         // enough to pass.
         for (int i = 0; i < 40; ++i)
           big5 +=
               "\xBE\xF7\xB1\x4B\xA4\xE5\xA5\xF3\xA1\x41\xBD\xD0\xA4\xC5\xA5\x7E\xB6\xC7\xA1\x43\n";
         return w.File("big5.txt", big5);
       },
       {"機密文件，請勿外傳。"},
       {},
       "text"},
      {"text_shift_jis",
       [](const Writer& w) {
         std::string sjis;
         // As with Big5, the charset has to be recognised from the bytes. The expected sentence
         // mixes kana and kanji, so a decoding under another East Asian charset would not give it.
         for (int i = 0; i < 40; ++i)
           sjis +=
               "\x8B\x40\x96\xA7\x8F\x91\x97\xDE\x82\xF0\x8A\x4F\x95\x94\x82\xC9\x8F\x6F\x82\xB3\x82\xC8\x82\xA2\x82\xC5\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\n";
         return w.File("sjis.txt", sjis);
       },
       {"機密書類を外部に出さないでください。"},
       {},
       "text"},
      {"text_windows_1251",
       [](const Writer& w) {
         std::string cyrillic;
         // A single-byte charset: nearly any byte sequence is valid in it and in its neighbours,
         // so a wrong choice raises no error but yields other letters. Comparing the whole
         // sentence is what catches that.
         for (int i = 0; i < 30; ++i) {
           cyrillic +=
               "\xD1\xEE\xE2\xE5\xF0\xF8\xE5\xED\xED\xEE \xF1\xE5\xEA\xF0\xE5\xF2\xED\xEE: \xED\xE5 \xEF\xE5\xF0\xE5\xE4\xE0\xE2\xE0\xF2\xFC \xF2\xF0\xE5\xF2\xFC\xE8\xEC \xEB\xE8\xF6\xE0\xEC.\n";
         }
         return w.File("cp1251.txt", cyrillic);
       },
       {"Совершенно секретно: не передавать третьим лицам."},
       {},
       "text"},
  };
}

// The first argument lists the rules, the second the policy whose condition names them. Severity 3
// here, 2 in TypePolicy and 1 in TypeAndKeywordPolicy show up as "sev=" in HitSummary, which tells
// the policies apart in a failed expectation.
const std::string kKeywordPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["falcon"]})",
           R"({"name": "t", "severity": 3, "condition": "kw"})");

// A policy whose one rule is a file type.
std::string TypePolicy(const std::string& fileType) {
  // The name is spliced into the JSON as it is, without escaping, so it must be a short type name
  // free of quotes and backslashes. A broken one would show as an invalid engine.
  return Policy(R"({"name": "ft", "type": "file_type", "file_types": [")" + fileType + "\"]}",
                R"({"name": "t", "severity": 2, "condition": "ft"})");
}

// A file of `fileType` that holds "falcon".
std::string TypeAndKeywordPolicy(const std::string& fileType) {
  // Both rules have to hold for a hit: the keyword in the extracted text and the type of the
  // document the text came from. A text found under a wrongly typed file therefore gives no hit.
  return Policy(R"({"name": "ft", "type": "file_type", "file_types": [")" + fileType +
                    R"("]}, {"name": "kw", "type": "keyword", "keywords": ["falcon"]})",
                R"({"name": "t", "severity": 1, "condition": "ft & kw"})");
}

// One file scanned by an engine of `policy`.
struct Scanned {
  explicit Scanned(const std::string& policy = kKeywordPolicy) : engine(policy, "", false) {}
  // Must stay declared before `output`: members are initialised in the order of declaration, and
  // `output` is built from this engine's policy builder. The order also destroys the output before
  // the engine it was built from.
  CVnDLP engine;
  CVnRootFile file;
  CVnOutput output{engine.GetPolicyBuilder()};
  // Answers what ScanObjects answers; the tests take 0 as success. The file and the output are
  // members that the scan fills, so the tests make a new Scanned for each path and do not reuse
  // one.
  int Scan(const std::string& path) {
    file.SetSourceKind(1);
    file.SetPath(path);
    return ScanObjects(engine, {&file}, output);
  }
};

// `present` must be found in `all` in this order, `absent` nowhere.
void ExpectTexts(const std::string& all, const std::vector<std::string>& present,
                 const std::vector<std::string>& absent, const std::string& notes) {
  // Where the next search starts. It moves past each match, so two expected strings cannot share
  // the same characters and a string found too early counts as missing.
  size_t from = 0;
  for (const std::string& expected : present) {
    const size_t at = all.find(expected, from);
    EXPECT_NE(at, std::string::npos) << "\"" << expected << "\" missing (or out of order) in:\n"
                                     << all << "\nnotes:\n"
                                     << notes;
    // After a miss the position stays, so the remaining strings are still checked from the last
    // match and one missing text does not make the others fail with it.
    if (at != std::string::npos) from = at + expected.size();
  }
  // Searched in the whole text, whatever was found before. The match is a plain substring and
  // case-sensitive: in the Word field case "PAGE" must be absent while "Page" is expected.
  for (const std::string& hidden : absent) {
    EXPECT_EQ(all.find(hidden), std::string::npos) << "\"" << hidden << "\" leaked into:\n" << all;
  }
}

class DocumentExtractTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DocumentExtractTest, TextIsFoundBelowTheFile) {
  const FormatCase& c = GetParam();
  Writer writer;
  const std::string path = c.make(writer);
  // The steps that follow build on one another, hence ASSERT: a missing file, an invalid policy or
  // a failed scan would make the later expectations report misleading errors, and nodes[0] needs a
  // node to exist.
  ASSERT_FALSE(path.empty()) << "the corpus writer failed";
  Scanned scan(TypePolicy(c.fileType));
  ASSERT_TRUE(scan.engine.IsValid()) << scan.engine.GetError();
  ASSERT_EQ(scan.Scan(path), 0);
  const ExtractedText texts = TextsOf(scan.output);
  ASSERT_FALSE(texts.nodes.empty()) << Notes(scan.output);
  // The scanned file is at level 1 and its own text one below it. A text at level 3 would have
  // come from a file inside the document.
  EXPECT_EQ(texts.nodes[0].first, 2u);
  ExpectTexts(texts.All(), c.present, c.absent, Notes(scan.output));
  // The policy's one rule is the file type, so a hit of whatever kind proves that the content was
  // recognised as c.fileType.
  EXPECT_NE(HitSummary(scan.output), "none") << "the content type is not " << c.fileType;
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentExtractTest, ::testing::ValuesIn(FormatCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // GoogleTest accepts just letters, digits and underscores here and
                           // wants the names unique within one instantiation, so a new case's name
                           // has to keep to that.
                           return std::string(info.param.name);
                         });

// Word, Excel and PowerPoint 97-2003 documents, written at test time into compound files, and
// damaged ones: each is decided (its type rule hits), with its text where there is one to read and
// a note where it is damaged.
struct CompoundDocCase {
  const char* name;
  std::function<std::string()> make;  // the file's bytes
  std::vector<std::string>
      present;                      // texts that must be found, in this order; none: no text at all
  std::vector<std::string> absent;  // what must not be in the text
  // Empty is a demand too: no note may then mention the file's path, so an undamaged document has
  // to be read without complaint.
  std::string note;                 // part of a note that must be given, or empty
  // The defaults fit the Word cases, which mostly leave them out. The Excel, PowerPoint and other
  // compound cases have to give both this and fileName.
  const char* fileType = "doc";     // a short name the file's type must match
  const char* fileName = "report.doc";
};

// The flag tells how a piece is stored: true for one byte a character, false for UTF-16. A Word
// text is a list of such pieces, and one document may mix both kinds.
doccorpus::WordPiece Compressed(const std::string& bytes) { return {bytes, true}; }
doccorpus::WordPiece Wide(const std::u16string& text) { return {Utf16Le(text, false), false}; }

// A document larger than one FAT sector maps (and than the mini stream cutoff): the first line,
// then filler, then the last line.
std::string LargeWordDoc(const doccorpus::WordOptions& options = {}) {
  // Lines of 31 bytes are added until 80000 is reached: 2581 lines, 80011 bytes. With 512-byte
  // sectors a FAT sector has 128 entries and maps 128 * 512 = 65536 bytes, so the chain of this
  // stream has to go on in a second one. The filler also puts the last line far enough from the
  // first for the damaged cases to lose one and keep the other.
  std::string filler;
  while (filler.size() < 80000) filler += "filler line of the long report\r";
  return doccorpus::WordDoc(
      {Compressed("first line falcon\r" + filler + "last line of the report\r")}, options);
}

// Options changed from the defaults by `change`.
template <class Change>
doccorpus::WordOptions With(Change change) {
  // Starts from the defaults, so that a case names just what it changes and the rest of the
  // document stays well formed.
  doccorpus::WordOptions options;
  change(options);
  return options;
}

std::vector<CompoundDocCase> WordCases() {
  using doccorpus::WordDoc;
  using doccorpus::WordOptions;
  return {
      {"compressed_piece",
       [] {
         // The literal is split before "5" because a hex escape takes all hex digits that follow:
         // "\x805" would be one escape too large for a char. One-byte text is Windows-1252, where
         // 0x80 is the euro sign and 0xE9 is é, and "\r" ends a paragraph and comes out as "\n".
         return WordDoc(
             {Compressed("Project Falcon budget\rCaf\xE9 costs \x80"
                         "5\r")});
       },
       {"Project Falcon budget\n", "Café costs €5"},
       {"\r"},
       ""},
      {"utf16_piece_chinese",
       [] { return WordDoc({Wide(u"机密项目 second paragraph\r")}); },
       {"机密项目 second paragraph"},
       {},
       ""},
      {"compressed_and_utf16_pieces",
       [] {
         // The pieces must be joined with nothing between them, in the order of the document: the
         // blanks around the Chinese text are the ones inside the pieces. A separator added at a
         // piece's border would break "Contract for 张三 机密 signed".
         return WordDoc(
             {Compressed("Contract for "), Wide(u"张三 机密"), Compressed(" signed\rnext line\r")});
       },
       {"Contract for 张三 机密 signed\n", "next line"},
       {},
       ""},
      {"field_code_hidden_result_shown",
       [] {
         // 0x13 opens a field, 0x14 parts its code from its result and 0x15 closes it; just the
         // result is shown. The inner PAGE field lies in the code part of IF, so its result "1" is
         // hidden as well and "Page yes end" remains: a reader has to keep the state of the outer
         // field while in the inner one. 0x01 and 0x1F are dropped, 0x1E becomes a hyphen and 0xA0
         // a plain blank, so that a keyword matches across them.
         return WordDoc(
             {Compressed("See \x13 HYPERLINK \"http://x.example\" \x14the link\x15 here\r"),
              Wide(u"Page \x13 IF \x13 PAGE \x14"
                   u"1\x15 = 1 \x14yes\x15 end\r"),
              Compressed("pic\x01ture non\x1E"
                         "breaking opt\x1Fional a\xA0"
                         "b\r")});
       },
       {"See the link here\n", "Page yes end\n", "picture non-breaking optional a b"},
       {"HYPERLINK", "PAGE", "IF", "= 1", "\xC2\xA0"},
       ""},
      {"table_cells_as_tabs",
       [] {
         // 0x07 ends a cell, and a second one ends the row. The two in a row must give a single
         // tab, not an empty cell. The literal is split before the phone number so that its digits
         // are not taken into the hex escape.
         return WordDoc(
             {Compressed("Name\x07Phone\x07\x07Zhang San\x07"
                         "13800138000\x07\x07")});
       },
       {"Name\tPhone\tZhang San\t13800138000"},
       {"\x07"},
       ""},
      {"renamed_doc_typed_from_content",
       [] { return WordDoc({Compressed("renamed but still a document\r")}); },
       {"renamed but still a document"},
       {},
       "",
       "doc",
       "notes.txt"},
      {"table0_and_4096_byte_sectors",
       [] {
         // Two variations at once: the other table stream, and sectors of 1 << 12 = 4096 bytes in
         // place of 512. Offsets computed with a fixed sector size would read the wrong bytes
         // here.
         return WordDoc({Wide(u"version four 机密\r")}, With([](WordOptions& o) {
                          o.table0 = true;
                          o.container.sectorShift = 12;
                        }));
       },
       {"version four 机密"},
       {},
       ""},
      {"large_document_over_two_fat_sectors",
       [] {
         // The second stream adds 40000 bytes to the 80000 of the text, so sector numbers go well
         // beyond the first FAT sector. None of its content is text of the document, and the test
         // allows a single text node.
         return LargeWordDoc(With([](WordOptions& o) {
           o.moreStreams = {{"Data", std::string(40000, 'x')}};
         }));
       },
       {"first line falcon\n", "filler line", "last line of the report"},
       {},
       ""},
      {"encrypted_noted_no_text",
       [] {
         // The type rule must still hit: an encrypted document is recognised and noted, though
         // nothing in it can be read.
         return WordDoc({Compressed("secret falcon text\r")},
                        With([](WordOptions& o) { o.encrypted = true; }));
       },
       {},
       {},
       "encrypted; its text is not extracted"},
      {"fib_signature_wrong",
       [] {
         // The container and its stream are intact and just the first value of the stream is
         // wrong. The file is still typed as doc, but its offsets cannot be relied on, so no text
         // may be taken from it.
         return WordDoc({Compressed("never read\r")},
                        With([](WordOptions& o) { o.ident = 0x1234; }));
       },
       {},
       {},
       "does not start with a Word 97-2003 file information block"},
      {"fat_chain_loop",
       [] {
         // The sector chain leads back into itself, and following it blindly would not end. The
         // text before the loop is kept, the last line is not reached, and the note names the
         // loop.
         return LargeWordDoc(With([](WordOptions& o) { o.container.loopStream = "WordDocument"; }));
       },
       {"first line falcon"},
       {"last line"},
       "its chain loops at sector"},
      {"piece_past_stream_end",
       [] {
         // The last piece claims 5000 more than the stream holds. It has to be clipped to the
         // stream's end and not dropped: "cut piece" is still expected, along with the piece
         // before it.
         return WordDoc({Compressed("kept piece\r"), Compressed("cut piece")},
                        With([](WordOptions& o) { o.lastPieceOverrun = 5000; }));
       },
       {"kept piece\n", "cut piece"},
       {},
       "1 of 2 pieces lie past the end of the WordDocument stream"},
      {"clx_offset_past_table_stream",
       [] {
         // The piece table is looked up at this offset in the table stream. With an offset past
         // its end there is no way to tell where the text lies, so a note is expected and no text.
         return WordDoc({Compressed("never read\r")},
                        With([](WordOptions& o) { o.clxOffset = 100000; }));
       },
       {},
       {},
       "lies past the end of the table stream"},
      {"truncated_file",
       [] {
         // The cut takes 40000 bytes from a document with more than 80000 bytes of text, so the
         // beginning survives and the last line is lost. What is left must be extracted, not given
         // up with the damage.
         const std::string whole = LargeWordDoc();
         return whole.substr(0, whole.size() - 40000);
       },
       {"first line falcon\n", "filler line"},
       {"last line"},
       "the WordDocument stream is damaged"},
      {"other_compound_file_not_read",
       [] {
         // A compound file without a stream the engine reads text from. It is typed by the general
         // "ole" name, gives no text although "falcon" is in its bytes, and gets no note, since
         // nothing is wrong with it.
         return doccorpus::CompoundFile({{"VisioDocument", "falcon in a drawing record"}});
       },
       {},
       {},
       "",
       "ole",
       "drawing.vsd"},
  };
}

doccorpus::XlsOptions XlsWith(const std::function<void(doccorpus::XlsOptions&)>& change) {
  doccorpus::XlsOptions options;
  change(options);
  return options;
}

std::vector<CompoundDocCase> ExcelCases() {
  using namespace doccorpus;
  // Shared by several cases, which capture it by value ([=]). The lambdas run after this function
  // has returned, so a capture by reference would refer to a vector that is gone.
  const std::vector<XlsString> twoStrings = {{u"kept string"}, {u"second string"}};
  return {
      {"shared_strings_8_and_16_bit",
       [] {
         // The arguments of XlsLabelSst are row, column and index into the string table given
         // last. Project and 机密 plan share row 0 and are joined by a tab; the third string starts
         // row 1. The `true` marks a string stored with 16 bits a character, so the table mixes
         // both widths.
         return Xls(
             {{"Budget", XlsLabelSst(0, 0, 0) + XlsLabelSst(0, 1, 1) + XlsLabelSst(1, 0, 2)}},
             {{u"Project"}, {u"机密 plan", true}, {u"Caf\u00E9 \u20AC"}});
       },
       {"Budget\n", "Project\t机密 plan\n", "Café "},
       {"\t\t"},
       "",
       "xls",
       "book.xls"},
      {"string_split_across_continue_with_width_change",
       [] {
         // The split falls after 13 characters, "narrow start ", right before the first Chinese
         // one. The part in the CONTINUE record opens with its own width flag, so the reader must
         // take the width anew there and not keep the one from the string's header. The second
         // string goes the other way after 3 characters, and the third shows that the reader is
         // still in step.
         XlsString narrowThenWide{u"narrow start 机密 wide end"};
         narrowThenWide.splitAt = 13;
         narrowThenWide.wideAfterSplit = true;
         XlsString wideThenNarrow{u"机密 then narrow", true};
         wideThenNarrow.splitAt = 3;
         return Xls({{"S", XlsLabelSst(0, 0, 0) + XlsLabelSst(1, 0, 1) + XlsLabelSst(2, 0, 2)}},
                    {narrowThenWide, wideThenNarrow, {u"after the split"}});
       },
       {"narrow start 机密 wide end\n", "机密 then narrow\n", "after the split"},
       {},
       "",
       "xls",
       "book.xls"},
      {"rich_and_extended_strings_skip_their_formatting",
       [] {
         // Three formatting runs of 4 bytes and a 10-byte extension follow the characters: 22
         // bytes to skip, here starting at the record's border. If the count were off by one byte,
         // the next string's header would be read from the wrong place, which is why "plain after"
         // closes the table.
         XlsString both{u"both kinds", false, 3, 10};
         both.splitAt = both.text.size();  // runs and extension go on in the CONTINUE record
         return Xls(
             {{"S", XlsLabelSst(0, 0, 0) + XlsLabelSst(0, 1, 1) + XlsLabelSst(0, 2, 2) +
                        XlsLabelSst(0, 3, 3)}},
             {{u"rich text", false, 2}, {u"phonetic 机密", true, 0, 12}, both, {u"plain after"}});
       },
       {"rich text\tphonetic 机密\tboth kinds\tplain after"},
       {"leak"},
       "",
       "xls",
       "book.xls"},
      {"inline_label_and_formula_text",
       [] {
         // These cells carry their text in the record itself, and the string table is empty. The
         // reader must not depend on that table to give the text of a sheet.
         return Xls({{"S", XlsLabel(0, 0, "inline label") + XlsLabel(0, 1, "Caf\xE9") +
                               XlsFormulaText(1, 0, "formula result")}},
                    {});
       },
       {"inline label\tCafé\n", "formula result"},
       {},
       "",
       "xls",
       "book.xls"},
      {"numbers_number_rk_mulrk",
       [] {
         // RK values pack a number in 4 bytes: an integer, optionally divided by 100 (12345
         // becomes 123.45, 250 becomes 2.5), or the top bits of a double (0x3FF80000 is 1.5). Card
         // and phone numbers have to come out in full digits, not as 4.1e+15, or number rules
         // would miss them; 0.1 has to stay short, without the digits of its binary rounding.
         return Xls(
             {{"Cards", XlsNumber(0, 0, 4111111111111111.0) + XlsNumber(0, 1, 3.25) +
                            XlsRk(0, 2, XlsRkInt(42)) + XlsRk(0, 3, XlsRkInt(12345, true)) +
                            XlsMulRk(1, 0, {XlsRkInt(-7), XlsRkInt(250, true), 0x3FF80000u}) +
                            XlsNumber(1, 3, 13800138000.0) + XlsNumber(1, 4, 0.1)}},
             {});
       },
       {"Cards\n", "4111111111111111\t3.25\t42\t123.45\n", "-7\t2.5\t1.5\t13800138000\t0.1"},
       {"e+", "0000001"},
       "",
       "xls",
       "book.xls"},
      {"two_sheets_with_their_names",
       [=] {
         // Each sheet's name is expected as a line before its own cells, so the names have to be
         // woven into the text and not listed at the front.
         return Xls({{"First", XlsLabelSst(0, 0, 0)}, {"Second", XlsLabelSst(0, 0, 1)}},
                    twoStrings);
       },
       {"First\n", "kept string\n", "Second\n", "second string"},
       {},
       "",
       "xls",
       "book.xls"},
      {"renamed_xls_typed_from_content",
       [=] {
         return Xls({{"S", XlsLabelSst(0, 0, 0)}}, twoStrings);
       },
       {"kept string"},
       {},
       "",
       "xls",
       "notes.txt"},
      {"large_workbook_in_4096_byte_sectors",
       [] {
         std::string cells;
         // Two records of 14 bytes in each of 600 rows make 16800 bytes, more than four sectors of
         // 4096, so the sheet has to be followed over several sectors. Rows 0 and 599 and the
         // label after them show that nothing is lost at either end.
         for (uint16_t row = 0; row < 600; ++row)
           cells += XlsLabelSst(row, 0, 0) + XlsRk(row, 1, XlsRkInt(row));
         return Xls({{"Long", cells + XlsLabel(600, 0, "last row")}}, {{u"filler"}},
                    XlsWith([](XlsOptions& o) { o.container.sectorShift = 12; }));
       },
       {"Long\n", "filler\t0\n", "filler\t599\n", "last row"},
       {},
       "",
       "xls",
       "book.xls"},
      {"encrypted_noted_no_text",
       [=] {
         return Xls({{"S", XlsLabelSst(0, 0, 0)}}, twoStrings,
                    XlsWith([](XlsOptions& o) { o.encrypted = true; }));
       },
       {},
       {},
       "encrypted; its text is not extracted",
       "xls",
       "book.xls"},
      {"biff5_book_noted_no_text",
       [] {
         // An older workbook differs in the stream's name and in its version number. It is still
         // typed as xls, but its records are laid out differently, so it is noted and "old label"
         // must not be read.
         return Xls({{"S", XlsLabel(0, 0, "old label")}}, {}, XlsWith([](XlsOptions& o) {
                      o.streamName = "Book";
                      o.version = 0x0500;
                    }));
       },
       {},
       {},
       "an Excel 5.0/95 workbook (BIFF5)",
       "xls",
       "book.xls"},
      {"record_past_stream_end",
       [=] {
         // The record declares 60000 bytes but has 2. Since the next record is found by this
         // length, reading cannot go on behind it: what came before is kept, and neither the
         // second sheet's name nor its cell may appear.
         return Xls({{"First", XlsLabelSst(0, 0, 0) + XlsBrokenRecord(0x0203, 60000, "xx")},
                     {"Other", XlsLabelSst(0, 0, 1)}},
                    twoStrings);
       },
       {"First\n", "kept string"},
       {"second string", "Other"},
       "runs past the end of the stream",
       "xls",
       "book.xls"},
      {"shared_string_index_out_of_range",
       [=] {
         // Index 7 is outside a table of two strings. The cell is counted in the note and leaves
         // no trace in the row: one tab, not two, stands between its neighbours.
         return Xls({{"S", XlsLabelSst(0, 0, 0) + XlsLabelSst(0, 1, 7) + XlsLabelSst(0, 2, 1)}},
                    twoStrings);
       },
       {"kept string\tsecond string"},
       {},
       "1 cells name a shared string that is not in the table (2 strings)",
       "xls",
       "book.xls"},
      {"truncated_shared_string_table",
       [=] {
         // The table declares four strings and holds two. Index 0 can still be resolved while
         // index 3 points into the missing part, so a short table must not cost the cells that it
         // does cover.
         return Xls({{"S", XlsLabelSst(0, 0, 0) + XlsLabelSst(0, 1, 3)}}, twoStrings,
                    XlsWith([](XlsOptions& o) { o.missingShared = 2; }));
       },
       {"kept string"},
       {},
       "its shared string table is cut after 2 of 4 strings",
       "xls",
       "book.xls"},
      {"truncated_file",
       [] {
         std::string cells;
         // The text of these 800 rows alone is 6400 bytes, more than the 4000 cut off below, so
         // some rows survive while "last row" at the end is lost.
         for (uint16_t row = 1; row <= 800; ++row) cells += XlsLabel(row, 0, "row text");
         const std::string whole =
             Xls({{"S", XlsLabel(0, 0, "first row") + cells + XlsLabel(900, 0, "last row")}}, {});
         return whole.substr(0, whole.size() - 4000);
       },
       {"first row\n", "row text"},
       {"last row"},
       "the Workbook stream is damaged",
       "xls",
       "book.xls"},
  };
}

// `depth` containers, one inside the other, around `inner`.
std::string NestedPptContainers(int depth, const std::string& inner) {
  // Wraps from the inside out; with depth 0 the inner records come back unchanged. Depth counts
  // just the containers added here, so calls can be nested to add up.
  std::string records = inner;
  for (int i = 0; i < depth; ++i) records = doccorpus::PptContainer(0x0FF0, records);
  return records;
}

std::vector<CompoundDocCase> PowerPointCases() {
  using namespace doccorpus;
  return {
      {"text_chars_chinese",
       [] {
         // The carriage return inside a slide's text and the border between two slides both come
         // out as one newline.
         return Ppt(PptDeck({u"机密项目 Falcon\r第二段", u"second slide"}));
       },
       {"机密项目 Falcon\n第二段\nsecond slide"},
       {"\r"},
       "",
       "ppt",
       "deck.ppt"},
      {"text_bytes_paragraph_and_line_breaks",
       [] {
         // A line break inside a paragraph (0x0B) and a paragraph's end ("\r") both become "\n",
         // so that neither control character reaches the keyword search.
         return Ppt(
             PptContainer(0x03E8, PptTextBytes("Caf\xE9 budget\x0Bsecond line\rnext paragraph\r")));
       },
       {"Café budget\nsecond line\nnext paragraph"},
       {"\r", "\v"},
       "",
       "ppt",
       "deck.ppt"},
      {"cstring_titles_and_comments",
       [] {
         // These strings are in another kind of record than the slide's body and in a container
         // after it. Their place in the text follows their place in the stream.
         return Ppt(PptDeck({u"slide body"}, PptContainer(0x2EE0, PptCString(u"Zhang San") +
                                                                      PptCString(u"评论 falcon"))));
       },
       {"slide body\nZhang San\n评论 falcon"},
       {},
       "",
       "ppt",
       "deck.ppt"},
      {"nested_containers_in_stored_order_without_other_atoms",
       [] {
         // "alpha" lies three containers deep, "beta" one deep and "gamma" at the top. Getting
         // them in this order means coming back to the right outer container each time an inner
         // one ends. The styles record sits between them and has to be skipped by its length.
         const std::string styles = PptRecord(0x0FA2, "leak leak");  // formatting, not text
         return Ppt(PptContainer(
                        0x03E8, PptContainer(
                                    0x03EE, PptContainer(0x040C, PptTextChars(u"alpha") + styles)) +
                                    PptTextBytes("beta")) +
                    PptCString(u"gamma"));
       },
       {"alpha\nbeta\ngamma"},
       {"leak"},
       "",
       "ppt",
       "deck.ppt"},
      {"renamed_ppt_typed_from_content",
       [] { return Ppt(PptDeck({u"renamed but still a presentation"})); },
       {"renamed but still a presentation"},
       {},
       "",
       "ppt",
       "notes.txt"},
      {"ole_rule_applies",
       [] { return Ppt(PptDeck({u"any compound file"})); },
       {"any compound file"},
       {},
       "",
       "ole",
       "deck.ppt"},
      {"encrypted_summary_stream_noted_no_text",
       [] {
         // The slide is written as in the readable cases; the extra stream alone marks the file as
         // encrypted. If the mark were overlooked, the slide's text would come out and the case
         // would fail.
         return Ppt(PptDeck({u"secret falcon slide"}),
                    {{"EncryptedSummary", std::string(64, 'e')}});
       },
       {},
       {},
       "encrypted; its text is not extracted",
       "ppt",
       "deck.ppt"},
      {"crypt_session_container_noted_no_text",
       [] {
         // The same demand with the mark in another place: here it is a container in the document
         // stream, after the slides. It must be seen before text is given out, so meeting it at
         // the end of the walk must not leave the earlier text in place.
         return Ppt(PptDeck({u"secret falcon slide"}) +
                    PptContainer(0x2F14, PptRecord(0x2F15, std::string(16, 'k'))));
       },
       {},
       {},
       "encrypted; its text is not extracted",
       "ppt",
       "deck.ppt"},
      {"record_past_its_container",
       [] {
         // "cut atom" is 8 characters of 2 bytes, so 16 bytes are there where 400 are declared.
         // The length has to be limited to the container and not just to the stream; otherwise the
         // record would swallow the text that follows the container.
         const std::string broken = PptRecord(0x0FA0, PptUtf16(u"cut atom"), false, 400);
         return Ppt(PptContainer(0x03E8, PptTextChars(u"kept") + broken) +
                    PptTextChars(u"after the container"));
       },
       {"kept\ncut atom\nafter the container"},
       {},
       "declares 400 bytes, more than the 16 left in its container",
       "ppt",
       "deck.ppt"},
      {"record_past_stream_end",
       [] {
         // "partial" takes 7 * 2 = 14 bytes of the 60000 declared. The part that is there is kept,
         // and the note gives both numbers.
         return Ppt(PptTextChars(u"kept") + PptRecord(0x0FA0, PptUtf16(u"partial"), false, 60000));
       },
       {"kept\npartial"},
       {},
       "declares 60000 bytes, more than the 14 left in the stream",
       "ppt",
       "deck.ppt"},
      {"record_header_cut",
       [] { return Ppt(PptTextChars(u"before the cut") + std::string("\x0F\x00\xE8", 3)); },
       {"before the cut"},
       {},
       "the record header at offset 36 is cut in the stream",
       "ppt",
       "deck.ppt"},
      {"nesting_deeper_than_the_bound",
       [] {
         // These 40 containers sit inside 5 more, well past the bound of 32. The bound cuts off
         // just the branch that is too deep: text beside it at level five and text after it at the
         // top still have to be read.
         const std::string deep = NestedPptContainers(40, PptTextChars(u"too deep"));
         return Ppt(NestedPptContainers(5, PptTextChars(u"five deep") + deep) +
                    PptTextChars(u"shallow text"));
       },
       {"five deep\nshallow text"},
       {"too deep"},
       "containers nest deeper than 32 levels",
       "ppt",
       "deck.ppt"},
      {"truncated_file",
       [] {
         std::vector<std::u16string> slides = {u"first slide falcon"};
         // Each filler slide is 29 characters or 58 bytes, so 400 of them are 23200 bytes. Cutting
         // 6000 from the end takes the last slide and leaves the first and much of the filler.
         for (int i = 0; i < 400; ++i) slides.push_back(u"filler slide of the long deck");
         slides.push_back(u"last slide");
         const std::string whole = Ppt(PptDeck(slides));
         return whole.substr(0, whole.size() - 6000);
       },
       {"first slide falcon\n", "filler slide"},
       {"last slide"},
       "the PowerPoint Document stream is damaged",
       "ppt",
       "deck.ppt"},
  };
}

class CompoundDocumentTest : public ::testing::TestWithParam<CompoundDocCase> {};

TEST_P(CompoundDocumentTest, TextIsFoundAndDamageNoted) {
  const CompoundDocCase& c = GetParam();
  Writer writer;
  const std::string path = writer.File(c.fileName, c.make());
  Scanned scan(TypePolicy(c.fileType));
  ASSERT_EQ(scan.Scan(path), 0);
  const ExtractedText texts = TextsOf(scan.output);
  const std::string notes = Notes(scan.output);
  // A case without expected text demands that there is no text node at all; an empty node would
  // fail it too.
  if (c.present.empty()) {
    EXPECT_TRUE(texts.nodes.empty()) << texts.All();
  } else {
    // Exactly one node: the streams and sheets of one document are put together into a single
    // text, directly below the file.
    ASSERT_EQ(texts.nodes.size(), 1u) << notes << texts.All();
    EXPECT_EQ(texts.nodes[0].first, 2u);
  }
  ExpectTexts(texts.All(), c.present, c.absent, notes);
  if (c.note.empty()) {
    // Looks for the path and not for an empty list, so a note that does not concern this document
    // does not fail the case.
    EXPECT_EQ(notes.find(path), std::string::npos) << notes;
  } else {
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
  }
  // Checked for damaged and encrypted documents too: losing the text must not lose the type, or a
  // file type rule could be avoided by damaging the file.
  EXPECT_NE(HitSummary(scan.output), "none") << "the content type is not " << c.fileType;
}

std::string CaseName(const ::testing::TestParamInfo<CompoundDocCase>& info) {
  // One function serves the three instantiations. Names such as truncated_file may occur in more
  // than one of them, as the prefix Word, Excel or PowerPoint keeps the full test names apart.
  return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Word, CompoundDocumentTest, ::testing::ValuesIn(WordCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Excel, CompoundDocumentTest, ::testing::ValuesIn(ExcelCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(PowerPoint, CompoundDocumentTest, ::testing::ValuesIn(PowerPointCases()),
                         CaseName);

TEST(DocumentTypeTest, AKeywordHitsTheTextOfAWordDocument) {
  Writer writer;
  const std::string doc = writer.File(
      "minutes.doc", doccorpus::WordDoc({Compressed("Minutes: "), Wide(u"机密 falcon plan\r")}));
  Scanned scan(TypeAndKeywordPolicy("doc"));
  ASSERT_EQ(scan.Scan(doc), 0);
  // "node" is the text's index in the content tree (0 the input, 1 the file, 2 its text). The
  // brackets hold offset + length in UTF-8 bytes, not characters; a type rule has no place in the
  // text, so its brackets are empty.
  EXPECT_EQ(HitSummary(scan.output),
            "node=2 sev=1 ft[] kw[16+6]");  // "Minutes: " and 机密 (6 bytes) and a blank before it
}

TEST(DocumentTypeTest, AKeywordAndACardNumberHitCellsOfAnExcelWorkbook) {
  Writer writer;
  const std::string book = writer.File(
      "cards.xls", doccorpus::Xls({{"Q3", doccorpus::XlsLabelSst(0, 0, 0) +
                                              doccorpus::XlsNumber(0, 1, 4111111111111111.0)}},
                                  {{u"falcon"}}));
  // Three rules joined by "&" have to hit the same text: the type, the keyword from the string
  // table and the card number from a numeric cell.
  Scanned scan(Policy(
      R"({"name": "ft", "type": "file_type", "file_types": ["xls"]}, {"name": "kw", "type": "keyword", "keywords": ["falcon"]},
                         {"name": "card", "type": "data_identifier", "identifiers": ["credit_card"]})",
      R"({"name": "t", "severity": 1, "condition": "ft & kw & card"})"));
  ASSERT_EQ(scan.Scan(book), 0);
  // "Q3\n" takes 3 bytes, falcon 6 and the tab 1, so the card number starts at 10 with its 16
  // digits. The number is stored as a double and survives exactly, since it is below 2^53.
  EXPECT_EQ(HitSummary(scan.output), "node=2 sev=1 ft[] kw[3+6] card[10+16]")
      << Notes(scan.output);  // "Q3\nfalcon\t4111..."
}

TEST(DocumentTypeTest, AKeywordHitsTheTextOfAPowerPointPresentation) {
  Writer writer;
  const std::string deck = writer.File(
      "plan.ppt", doccorpus::Ppt(doccorpus::PptDeck({u"Roadmap", u"机密 falcon launch"})));
  Scanned scan(TypeAndKeywordPolicy("ppt"));
  ASSERT_EQ(scan.Scan(deck), 0);
  EXPECT_EQ(HitSummary(scan.output), "node=2 sev=1 ft[] kw[15+6]")
      << Notes(scan.output);  // "Roadmap\n" and 机密 (6 bytes) and a blank
}

TEST(DocumentTypeTest, ARenamedDocumentIsStillADocument) {
  Writer writer;
  const std::string docx = doccorpus::Docx(writer, "plain.txt", {"falcon inside"});
  Scanned scan(TypeAndKeywordPolicy("docx"));
  ASSERT_EQ(scan.Scan(docx), 0);
  EXPECT_EQ(HitSummary(scan.output), "node=2 sev=1 ft[] kw[0+6]");
}

// libmagic takes a text whose first byte is 0xE9 (UTF-8 项, 预, ...; many GBK characters) for a
// DOS program; the engine still reads it as the text it is.
TEST(DocumentTypeTest, TextThatStartsLikeADosProgramIsStillText) {
  Writer writer;
  // Long enough that the first bytes read as a jump that lands inside the file.
  std::string body;
  // Lines of 53 bytes give 79500 in all. 0xE9 is a near jump with a 16-bit little-endian distance:
  // the GBK case reads as 0xCFA1 = 53153 and the UTF-8 case as 0xB9A1 = 47521, both inside the
  // file. A much shorter body would put the target outside and no longer test the mistake.
  for (int i = 0; i < 1500; ++i) body += " review card 4111 1111 1111 1111 and the falcon plan\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8", "\xE9\xA1\xB9\xE7\x9B\xAE" + body},  // 项目
      {"gbk", std::string("\xE9\xA1\xCF\xEE", 4) + body +
                  "\xBF\xCD\xBB\xA7\xBA\xCF\xCD\xAC\n"},  // 椤项 ... 客户合同
  };
  // The policy wants both the text type and the keyword, so a file taken for a program fails here
  // even if its text were found.
  for (const Case& c : cases) {
    const std::string path = writer.File(std::string("starts-with-e9-") + c.name + ".txt", c.bytes);
    Scanned scan(TypeAndKeywordPolicy("text"));
    ASSERT_TRUE(scan.engine.IsValid()) << scan.engine.GetError();
    ASSERT_EQ(scan.Scan(path), 0);
    EXPECT_NE(HitSummary(scan.output), "none") << c.name << ": " << TextsOf(scan.output).All();
    EXPECT_NE(TextsOf(scan.output).All().find("falcon plan"), std::string::npos) << c.name;
  }
}

// A part with a byte that is not UTF-8 would stop the XML parser there; what follows it must
// still be read.
TEST(DocumentTypeTest, ABrokenByteInADocumentPartHidesNothingAfterIt) {
  Writer writer;
  // Both bytes are impossible in UTF-8. The keyword stands just in the paragraph after them, so a
  // hit cannot come from the part before the damage.
  const std::string docx = doccorpus::Docx(
      writer, "broken.docx", {"first \xFF\xFE paragraph", "falcon after the broken bytes"});
  Scanned scan;
  ASSERT_EQ(scan.Scan(docx), 0);
  const std::string all = TextsOf(scan.output).All();
  EXPECT_NE(all.find("falcon after the broken bytes"), std::string::npos) << all;
  // One U+FFFD (EF BF BD) is expected for each of the two bytes, and the words around them stay
  // untouched.
  EXPECT_NE(all.find("first \xEF\xBF\xBD\xEF\xBF\xBD paragraph"), std::string::npos) << all;
  EXPECT_NE(HitSummary(scan.output), "none");
}

// Every kind of sequence that is not UTF-8, in a part of each package family: the bytes become
// U+FFFD, the text after them is read, and the text node is valid UTF-8.
TEST(DocumentTypeTest, NoBrokenSequenceInAPartHidesTheTextAfterIt) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Beyond stray and missing bytes, these are sequences with a proper shape but a forbidden value:
  // C0 AF and E0 80 AF are longer forms of "/", ED A0 80 is the surrogate U+D800 and F4 90 80 80
  // is U+110000, one past the last code point. A check of lead and continuation bytes alone would
  // let them through to the XML parser.
  const std::vector<Case> cases = {
      {"lone_continuation", "\x80"},
      {"overlong_slash", "\xC0\xAF"},
      {"overlong_three_byte", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past_last_code_point", "\xF4\x90\x80\x80"},
      {"cut_han", "\xE6\x9C"},
      {"lead_f5", "\xF5\x80\x80\x80"},
  };
  Writer writer;
  for (const Case& c : cases) {
    // Odf writes each paragraph's first blank as text:s: the checks start after it.
    const doccorpus::Paragraphs body = {std::string("lead before ") + c.bytes + " broken",
                                        "lead falcon after the broken bytes"};
    for (const std::string& path :
         {doccorpus::Docx(writer, std::string(c.name) + ".docx", body),
          doccorpus::Odf(writer, std::string(c.name) + ".odt", "odt", body)}) {
      Scanned scan;
      ASSERT_EQ(scan.Scan(path), 0) << c.name;
      const std::string all = TextsOf(scan.output).All();
      EXPECT_NE(all.find("falcon after the broken bytes"), std::string::npos)
          << path << ": " << all;
      // Asks for the first U+FFFD and leaves open how many follow, so the cases do not depend on
      // how many marks a longer broken sequence gives.
      EXPECT_NE(all.find("before \xEF\xBF\xBD"), std::string::npos) << path << ": " << all;
      // Checks the whole text and not just the replaced place: a broken byte left elsewhere would
      // reach whatever reads the text next.
      EXPECT_TRUE(utf8::is_valid(all.begin(), all.end())) << path;
      EXPECT_NE(HitSummary(scan.output), "none") << path;
    }
  }
}

TEST(DocumentTypeTest, APlainZipStaysAnArchive) {
  Writer writer;
  writer.File("in/notes.txt", "falcon notes\n");
  const std::string zip = writer.Package("bundle.zip", {{"notes.txt", "falcon notes\n"}});
  Scanned scan;
  ASSERT_EQ(scan.Scan(zip), 0);
  const auto& content = scan.output.GetExtractContentTree();
  // Four nodes also mean that the zip gets no text node of its own: it is a package like docx, but
  // without the parts of a document it has to stay an archive.
  ASSERT_EQ(content.Size(), 4u) << Notes(scan.output);  // input, zip, member, member's text
  // A member's path is the archive's path, a slash and the member's name.
  EXPECT_EQ(dynamic_cast<const CVnEmbedFile*>(content[2])->GetPath(), zip + "/notes.txt");
  EXPECT_EQ(HitSummary(scan.output), "node=3 sev=3 kw[0+6]");
}

TEST(DocumentNestingTest, FilesInsideDocumentsHangDeeper) {
  using namespace doccorpus;
  Writer writer;
  // A docx that embeds an xlsx, attached to a mail inside a 7z archive.
  const std::string inner = Xlsx(writer, "inner.xlsx", {{"falcon budget"}});
  const std::string docx = Docx(writer, "outer.docx", {"outer text"}, {},
                                {{"Sheet1.xlsx", cg::testing::ReadFile(inner)}});
  // The subject is an encoded word in UTF-8 and the body is in GB2312, so the two need separate
  // decoding. Both are checked below in their readable form.
  const std::string mail = writer.File(
      "in/msg.eml", Mail("=?UTF-8?B?5a2j5bqm5oql5ZGK?=", "\xC4\xDA\xB2\xBF" + kGbkSecret, "gb2312",
                         {{"outer.docx", cg::testing::ReadFile(docx)}}));
  cg::testing::ArchiveFolder archives;
  archives.Member("msg.eml", cg::testing::ReadFile(mail));
  const std::string archive = archives.Archive("bundle.7z", {"msg.eml"});
  ASSERT_FALSE(archive.empty());

  Scanned scan;
  ASSERT_EQ(scan.Scan(archive), 0);
  const ExtractedText texts = TextsOf(scan.output);
  const std::string all = texts.All();
  EXPECT_NE(all.find("Subject: 季度报告"), std::string::npos) << all;
  EXPECT_NE(all.find("内部机密"), std::string::npos) << all;
  EXPECT_NE(all.find("From: \"Zhang San\" <zhang@example.com>"), std::string::npos) << all;
  // The mail offers the same content in a plain and an HTML version; reading both would count each
  // match twice.
  EXPECT_EQ(all.find("html rendering"), std::string::npos) << "the alternative was read twice:\n"
                                                           << all;
  EXPECT_NE(all.find("outer text"), std::string::npos) << all;
  EXPECT_NE(all.find("falcon budget"), std::string::npos) << all;
  for (const auto& [level, text] : texts.nodes)
    EXPECT_EQ(level, 3u) << text;  // all below the archive's member
  // The embedded workbook's text is decided in its own tree.
  EXPECT_NE(HitSummary(scan.output).find("kw[10+6]"), std::string::npos)
      << HitSummary(scan.output);  // after the sheet name
}

TEST(DocumentNestingTest, ObjectsEmbeddedInRtfAreFilesBelowIt) {
  using namespace doccorpus;
  Writer writer;
  const std::string docx = Docx(writer, "embedded.docx", {"falcon in the embedded document"});
  // Two kinds of embedding: a Package object wraps a file together with its name, while the
  // Word.Document.12 object below holds the docx bytes directly.
  const std::string package =
      OleObject("Package", PackagedFile("notes.txt", "falcon in the packaged file\n"));
  const std::string document = OleObject("Word.Document.12", cg::testing::ReadFile(docx));
  // Objects that are not well formed are noted and skipped; the rest of the document still counts.
  const std::string truncated =
      OleObject("Package", PackagedFile("cut.txt", "never read")).substr(0, 40);
  // Overwrites the format field at offset 4 of the object's header with 1, which marks a link and
  // not embedded data. The length 4 has to be given, because the string would otherwise end at its
  // first zero byte.
  const std::string linked =
      OleObject("Package", "").replace(4, 4, std::string("\x01\x00\x00\x00", 4));
  // The damaged object stands before the document and the linked one last, so finding the embedded
  // document's text proves that reading goes on after an object that is skipped.
  const std::string rtf = writer.File(
      "with-objects.rtf", RtfWithObjects("cover text", {package, truncated, document, linked}));

  Scanned scan;
  ASSERT_EQ(scan.Scan(rtf), 0);
  const ExtractedText texts = TextsOf(scan.output);
  const std::string all = texts.All();
  EXPECT_NE(all.find("cover text"), std::string::npos) << all;
  EXPECT_NE(all.find("after the objects"), std::string::npos) << all;
  EXPECT_EQ(all.find("0100"), std::string::npos) << "the object's picture leaked into the text:\n"
                                                 << all;
  std::map<std::string, uint32_t> levels;
  // Keyed by the first 30 bytes to keep the keys short: "falcon in the packaged file\n" has 28 and
  // stays whole, while the document's text is cut in the middle of its last word.
  for (const auto& [level, text] : texts.nodes) levels[text.substr(0, 30)] = level;
  // A missing text fails here as well: operator[] then adds the key with level 0, which is not 3.
  EXPECT_EQ(levels["falcon in the packaged file\n"], 3u) << all;
  EXPECT_EQ(levels["falcon in the embedded documen"], 3u) << all;
  EXPECT_EQ(all.find("never read"), std::string::npos) << all;
  const std::string notes = Notes(scan.output);
  EXPECT_NE(notes.find("an embedded object is not well formed"), std::string::npos) << notes;
  // The packaged file keeps its own name below the document.
  bool named = false;
  const auto& content = scan.output.GetExtractContentTree();
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* node = dynamic_cast<const CVnEmbedFile*>(content[static_cast<int64_t>(i)]);
    // The name comes from inside the Package object, not from the RTF, and is appended to the
    // RTF's path like an archive member's name.
    if (node != nullptr && node->GetPath() == rtf + "/notes.txt") named = true;
  }
  EXPECT_TRUE(named);
  EXPECT_NE(HitSummary(scan.output), "none");
}

TEST(DocumentNestingTest, AWordDocumentEmbeddedInRtfIsReadOneLevelDeeper) {
  using namespace doccorpus;
  Writer writer;
  const std::string object =
      OleObject("Word.Document.8", WordDoc({Compressed("falcon in the embedded Word document\r")}));
  const std::string rtf = writer.File("with-doc.rtf", RtfWithObjects("cover text", {object}));
  Scanned scan;
  ASSERT_EQ(scan.Scan(rtf), 0);
  const ExtractedText texts = TextsOf(scan.output);
  std::map<uint32_t, std::string> byLevel;
  // Texts of one level are appended without a separator, so the exact comparisons below also fail
  // if a level has one text too many.
  for (const auto& [level, text] : texts.nodes) byLevel[level] += text;
  // The object leaves nothing between the paragraphs around it, neither its hex data nor an empty
  // line.
  EXPECT_EQ(byLevel[2], "cover text\nafter the objects") << Notes(scan.output);
  EXPECT_EQ(byLevel[3], "falcon in the embedded Word document") << Notes(scan.output);
  EXPECT_NE(HitSummary(scan.output).find("kw[0+6]"), std::string::npos) << HitSummary(scan.output);
}

TEST(DocumentNestingTest, PdfAttachmentsAreFilesBelowThePdf) {
  Writer writer;
  const std::string pdf =
      writer.File("with-attachment.pdf",
                  doccorpus::Pdf({{"cover page"}}, {{"data.txt", "falcon in the attachment\n"}}));
  Scanned scan;
  ASSERT_EQ(scan.Scan(pdf), 0);
  const ExtractedText texts = TextsOf(scan.output);
  // ASSERT, because both nodes are read by index below. The order is part of the check: the PDF's
  // own text comes first, then the attachment's, one level deeper.
  ASSERT_EQ(texts.nodes.size(), 2u) << Notes(scan.output) << texts.All();
  EXPECT_EQ(texts.nodes[0], std::make_pair(2u, std::string("cover page")));
  EXPECT_EQ(texts.nodes[1].first, 3u);
  EXPECT_EQ(texts.nodes[1].second, "falcon in the attachment\n");
}

}  // namespace

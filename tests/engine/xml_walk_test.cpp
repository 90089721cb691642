// The text walk of document parts (libxml2's SAX2 callbacks) must read every part as a walk over
// libxml2's streaming reader reads it: the same text, breaks and tabs, the same entity and blank
// handling, the same answer for a damaged part. The reference walk below is the reader's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/extract/TextOutput.h"
#include "engine/extract/XmlText.h"

namespace {

using vndlp::engine::AppendXmlText;
using vndlp::engine::EngineLimits;
using vndlp::engine::ExtractSink;
using vndlp::engine::NameIn;
using vndlp::engine::TextOutput;
using vndlp::engine::XmlReader;
using vndlp::engine::XmlTextRules;

// Gathers whatever a walk hands over into one string, whether it comes as a view or as an owned
// string, so the way of delivery does not affect the comparison. It reports endless room and time,
// which leaves the text limit set in WalkWith as the limit under test.
class CollectingSink : public ExtractSink {
 public:
  std::string text;
  std::vector<std::string> notes;
  void AddTextView(std::string_view utf8) override { text += std::string(utf8); }
  void AddOwnedText(std::string utf8) override { text += utf8; }
  void AddFile(std::string, std::string) override {}
  uint64_t RemainingBytes() const override { return UINT64_MAX; }
  void Note(const std::string& line) override { notes.push_back(line); }
  void SetContentType(std::string) override {}
  bool TimeUp() const override { return false; }
};

// The reader's walk: each node pulled, its role looked up.
bool ReaderWalk(std::string_view xml, const XmlTextRules& rules, TextOutput& out) {
  XmlReader reader(xml);
  while (reader.Next()) {
    // Asked before each node is handled, so output that wants no more text ends the walk with
    // false even when the XML itself is well formed.
    if (!out.Wanted()) return false;
    switch (reader.Type()) {
      case XmlReader::kElement: {
        const std::string_view name = reader.LocalName();
        // The skipped names are tested first, so a name that also stood in another list would
        // still lose its whole subtree, nested elements of the same name included.
        if (NameIn(name, rules.skipped)) {
          reader.SkipSubtree();
        } else if (NameIn(name, rules.tabs)) {
          out.Append('\t');
        } else if (NameIn(name, rules.breaks)) {
          out.Append('\n');
        } else if (!rules.spaces.empty() && name == rules.spaces) {
          // An empty or non-numeric count makes atoi return 0, which the clamp raises to one
          // space; a count of 9999 is cut to 256, so a part cannot ask for an unbounded run of
          // blanks.
          const int count = std::clamp(std::atoi(reader.Attribute("c").c_str()), 1, 256);
          out.Append(std::string(static_cast<size_t>(count), ' '));
        } else if (reader.IsEmptyElement()) {
          if (NameIn(name, rules.paragraphs)) out.Break();
          if (NameIn(name, rules.cells)) out.Separate('\t');
        }
        break;
      }
      case XmlReader::kEndElement: {
        const std::string_view name = reader.LocalName();
        if (NameIn(name, rules.paragraphs)) out.Break();
        if (NameIn(name, rules.cells)) out.Separate('\t');
        break;
      }
      case XmlReader::kText:
        // Refused text ends the walk at once with false, without the closing break below.
        if (!out.Append(reader.Value())) return false;
        break;
      case XmlReader::kOther: break;
    }
  }
  // Reached at the end of the part and after a parse fault alike, so text read before a fault
  // stays in the output and only Failed() tells the two apart.
  out.Break();
  return !reader.Failed();
}

struct Walked {
  bool read;
  std::string text;
};

// Runs one walk, any callable that takes the XML and a TextOutput and returns bool, with a fresh
// sink and limits so that no state passes from one run to the next.
template <class Walk>
Walked WalkWith(Walk walk, const std::string& xml, uint64_t maxText) {
  EngineLimits limits;
  limits.maxTextBytes = maxText;
  CollectingSink sink;
  bool read = false;
  {
    // The inner scope destroys the output before sink.text is read, so text it hands over only on
    // destruction is still counted.
    TextOutput out(limits, sink, "part");
    read = walk(xml, out);
  }
  return {read, sink.text};
}

// The names are local ones, without prefix, so the same rules serve both the w:p and the plain p
// of the cases.
const XmlTextRules kRules = {{"p", "tr"}, {"tc"}, {"tab"}, {"br"}, {"rPr"}, "s"};

const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A part of about `bytes` of paragraphs, with a last one to look for.
std::string Paragraphs(size_t bytes) {
  // The size is tested before each paragraph is added, so the result runs slightly past the size
  // asked for.
  std::string xml = "<d>";
  for (int i = 0; xml.size() < bytes; ++i) xml += "<p>paragraph " + std::to_string(i) + "</p>";
  return xml + "<p>the last paragraph</p></d>";
}

// There is no separate root: the outermost p counts towards the depth, so Nested(2) is
// <p><p>deep</p></p>.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<p>";
  xml += "deep";
  for (int i = 0; i < depth; ++i) xml += "</p>";
  return xml;
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  // A zero high byte after each character is right for ASCII only: 'A' becomes 41 00.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct Case {
  const char* name;
  std::string xml;
  // Null and "" differ: null asks only that both walks agree, while "" says that the part is
  // damaged and yields no text.
  const char* damagedText = nullptr;  // a damaged part: the text before the fault
};

std::vector<Case> Cases() {
  // Only the opening tag, so each case closes the element itself or leaves it open to make a cut
  // part.
  const std::string w = "<w:document xmlns:w=\"urn:w\">";
  return {
      {"paragraphs_cells_tabs",
       std::string(kHead) + w +
           "<w:p>one<w:tab/>two</w:p><w:tr><w:tc>a</w:tc><w:tc>b</w:tc></w:tr><w:p/><w:p></w:p>"
           "<w:p>three<w:br/>four</w:p></w:document>"},
      {"skipped_nested", w + "<w:p><w:rPr><w:rPr>hidden</w:rPr>also hidden</w:rPr>shown</w:p>"
                             "<w:rPr/>after</w:document>"},
      {"spaces_count", w + "<w:p>a<w:s w:c=\"3\"/>b<w:s/>c<w:s w:c=\"9999\"/>d</w:p></w:document>"},
      {"entities_predefined_and_characters",
       w + "<w:p>R&amp;D &lt;x&gt; &#x673A;&#23494; &quot;q&quot;</w:p></w:document>"},
      {"internal_entity_not_expanded",
       std::string(kHead) + "<!DOCTYPE w:document [<!ENTITY secret \"hidden text\">]>" + w +
           "<w:p>before &secret; after</w:p><w:p>&secret;</w:p></w:document>"},
      {"entity_with_markup", "<!DOCTYPE d [<!ENTITY m \"<p>inner</p>\">]><d><p>x&m;y</p></d>"},
      {"undeclared_entity_is_a_fault", w + "<w:p>before &nowhere; after</w:p></w:document>",
       "before"},
      {"cdata_and_comments",
       w + "<w:p>a<!-- note -->b<![CDATA[<c> & d]]>e<?pi data?>f</w:p></w:document>"},
      {"blanks_kept_by_default", w + "<w:p>x</w:p>   \n  <w:p>  </w:p></w:document>"},
      {"blanks_dropped_under_space_default",
       "<d xml:space=\"default\"><p>x</p>   <p>  </p><p> y </p><p>  <!-- c -->  </p>"
       "<q xml:space=\"preserve\"> </q></d>"},
      {"cut_in_the_middle", w + "<w:p>first</w:p><w:p>second", "first\nsecond"},
      {"fault_after_text", w + "<w:p>kept</w:p><w:p>bad</w:x></w:document>", "kept\nbad"},
      {"garbage_after_root", w + "<w:p>a</w:p></w:document><extra/>", "a"},
      {"empty_part", "", ""},
      {"not_xml", "plain words, no markup", ""},
      {"latin1_declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><p>caf\xE9 na\xEFve</p></d>"},
      {"utf16_with_mark", Utf16Le("<d><p>hi</p><p>\t there</p></d>")},
      {"broken_utf8_repaired", w + "<w:p>a\xFF\xC0\xAF b</w:p><w:p>after</w:p></w:document>"},
      {"undeclared_prefix", "<d><x:p>namespace fault</x:p><p>after it</p></d>"},
      {"part_past_libxml2s_lookahead", Paragraphs(11 << 20)},
      {"long_text_node", w + "<w:p>" + std::string(100000, 'z') + "</w:p></w:document>"},
      {"nested_below_the_depth_limit", Nested(256)},
      {"nested_to_the_depth_limit", Nested(257)},
      {"nested_past_the_depth_limit", Nested(258), ""},
      {"nested_far_past_the_depth_limit", Nested(5000), ""},
  };
}

TEST(XmlWalkTest, TheSaxWalkReadsEveryPartAsTheReaderDoes) {
  for (const Case& c : Cases()) {
    // The first limit, 2^30 bytes, is far above the largest part of about 11 MiB, so nothing is
    // cut; the second, 5 bytes, makes longer texts run into the limit, where both walks must still
    // give the same answer.
    for (uint64_t limit : {uint64_t{1} << 30, uint64_t{5}}) {
      const Walked reader = WalkWith(
          [](std::string_view xml, TextOutput& out) { return ReaderWalk(xml, kRules, out); }, c.xml,
          limit);
      const Walked walk = WalkWith(
          [](std::string_view xml, TextOutput& out) { return AppendXmlText(xml, kRules, out); },
          c.xml, limit);
      const std::string what = std::string(c.name) + " (text limit " + std::to_string(limit) + ")";
      EXPECT_EQ(walk.read, reader.read) << what;
      if (c.damagedText == nullptr) {
        EXPECT_EQ(walk.text, reader.text) << what;
        continue;
      }
      // The reader loses the text of the chunk it failed in; the walk keeps all before the
      // fault.
      EXPECT_FALSE(walk.read) << what;
      // A prefix check: it also fails if the walk has less text than the reader, since substr then
      // returns the shorter string.
      EXPECT_EQ(walk.text.substr(0, reader.text.size()), reader.text) << what;
      // The full expected text can be asked for only under the large limit; with 5 bytes a text
      // such as "first\nsecond" does not fit.
      if (limit > 100) EXPECT_EQ(walk.text, c.damagedText) << what;
    }
  }
}

}  // namespace

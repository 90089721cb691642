// Reading the text of XML parts (Office Open XML, OpenDocument) with libxml2's streaming reader.
//
// The reader never loads external entities or DTDs and does not substitute custom entities, so a
// part cannot reach the network, the file system or an entity bomb; libxml2's own limits (nesting
// depth, text node size) stay on. A part that is not well-formed yields the text up to the fault.
//
// XmlReader is a thin owner of one libxml2 reader; AppendXmlText walks a part by a table of
// element roles (which elements end a paragraph, which are a tab, which are skipped), which is
// all the word-processing and presentation formats need.
//
// Threads: any; libxml2 is initialized once for the process.
#ifndef VNDLP_ENGINE_EXTRACT_XMLTEXT_H_
#define VNDLP_ENGINE_EXTRACT_XMLTEXT_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extract/TextOutput.h"

namespace vndlp::engine {

// libxml2's global initialization, once per process (thread-safe).
void InitXmlLibrary();

class XmlReader {
 public:
  enum NodeType { kOther, kElement, kEndElement, kText };

  // A UTF-8 part with bytes that are not UTF-8 (a broken generator, or a part made to stop the
  // parser early and hide what follows) is read with those bytes replaced by U+FFFD.
  explicit XmlReader(std::string_view xml);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Moves to the next node: true on a node, false at the end or on a fault (Failed() tells).
  bool Next();
  bool Failed() const { return m_bFailed; }
  NodeType Type() const;
  // The element's local name (without prefix); empty for other nodes.
  std::string_view LocalName() const;
  // Text, CDATA or significant blank text of a text node.
  std::string_view Value() const;
  bool IsEmptyElement() const;
  // The value of the attribute with this local name (any namespace), or empty.
  std::string Attribute(std::string_view localName) const;
  // Skips the current element's subtree (the next Next() reads past it).
  bool SkipSubtree();

 private:
  void* m_pReader = nullptr;
  std::string m_strRepaired;  // the part with its invalid bytes replaced, when it had any
  bool m_bFailed = false;
  bool m_bSkipped = false;
};

struct XmlTextRules {
  std::vector<std::string_view> paragraphs;  // ending such an element ends a line
  std::vector<std::string_view> cells;       // ending such an element adds a tab
  std::vector<std::string_view> tabs;        // such an element is a tab
  std::vector<std::string_view> breaks;      // such an element is a line break
  std::vector<std::string_view> skipped;     // such an element's text is left out
  std::string_view spaces;                   // such an element stands for `c` blanks (ODF text:s)
};

// Appends the text of `xml` by `rules`. Answers false when the part is not well-formed (the text
// before the fault is kept) or a limit stopped the output.
bool AppendXmlText(std::string_view xml, const XmlTextRules& rules, TextOutput& out);

bool NameIn(std::string_view name, const std::vector<std::string_view>& names);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_XMLTEXT_H_

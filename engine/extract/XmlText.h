// Reading the text of XML parts (Office Open XML, OpenDocument) with libxml2's streaming reader.
//
// The reader never loads external entities or DTDs and does not substitute custom entities, so a
// part cannot reach the network, the file system or an entity bomb; libxml2's own limits (nesting
// depth, text node size) stay on. A part that is not well-formed yields the text up to the fault.
//
// XmlReader is a thin owner of one libxml2 reader, for small parts read by pulling nodes. XmlWalk
// runs libxml2's SAX2 parser over a part and calls its own element and text handlers: the same
// parser and limits without the node the reader builds and frees for every element and text, for
// the large parts (bodies, slides, sheets, shared strings). AppendXmlText walks a part by a table
// of element roles (which elements end a paragraph, which are a tab, which are skipped), which is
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

// One pass of libxml2's SAX2 parser over a part. The parse starts from libxml2's own SAX2
// handlers, so a document type declaration and its entities are handled as the reader handles
// them; the element and text callbacks are the walk's. The text of an entity reference is left
// out, as the reader leaves it out (libxml2 parses an entity's content once, on a context of its
// own, whose callbacks are ignored). An empty element (<p/>) is a start and an end. Nesting
// deeper than libxml2's depth limit is a fault, as it is for the reader; a damaged part yields
// the text up to the fault.
class XmlWalk {
 public:
  virtual ~XmlWalk() = default;
  // Walks `xml` (a UTF-8 part with bytes that are not UTF-8 is read with U+FFFD for them). False
  // when the part is not well-formed (the handlers saw what came before the fault) or Stop() was
  // called.
  bool Run(std::string_view xml);
  // True when the last Run ended through Stop().
  bool Stopped() const { return m_bStopped; }

 protected:
  struct Element {
    std::string_view localName;
    const unsigned char** attributes;  // libxml2's five pointers per attribute
    int count;
    // The raw value of the attribute with this local name (any namespace), or empty.
    std::string_view Attribute(std::string_view name) const;
  };
  virtual void Start(const Element& element) = 0;
  virtual void End(std::string_view localName) = 0;
  virtual void Text(std::string_view utf8) = 0;  // a piece of a text node; valid UTF-8
  // From Start: the element's content and its end are not reported.
  void SkipSubtree() { m_uSkipDepth = 1; }
  // Ends the parse; Run answers false.
  void Stop();

 private:
  static XmlWalk* Of(void* context);
  static void OnStart(void* context, const unsigned char* localName, const unsigned char*,
                      const unsigned char*, int, const unsigned char**, int count, int,
                      const unsigned char** attributes);
  static void OnEnd(void* context, const unsigned char* localName, const unsigned char*,
                    const unsigned char*);
  static void OnText(void* context, const unsigned char* text, int length);
  static void OnCdata(void* context, const unsigned char* text, int length);
  std::string_view NameOf(const unsigned char* localName, const unsigned char* prefix,
                          const unsigned char* uri);

  void* m_pContext = nullptr;  // the parser's context while Run runs
  std::string m_strName;       // a name with an unbound prefix ("x:p")
  uint32_t m_uDepth = 0;       // elements open
  uint32_t m_uSkipDepth = 0;   // > 0 inside a skipped element
  bool m_bStopped = false;     // Stop() was called
  bool m_bFault = false;       // nested past the depth limit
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

#include "engine/extract/XmlText.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vndlp::engine {
namespace {

// libxml2 reports faults of hostile parts through its global error functions; the engine notes
// them itself, so they are silenced instead of landing on the host's stderr.
void IgnoreXmlError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}

xmlTextReaderPtr Reader(void* pointer) { return static_cast<xmlTextReaderPtr>(pointer); }

// True when the part is UTF-8 by its own account: no UTF-16 byte-order mark and no declaration
// of another encoding.
bool DeclaresUtf8(std::string_view xml) {
  if (xml.size() >= 2 &&
      ((xml[0] == '\xFF' && xml[1] == '\xFE') || (xml[0] == '\xFE' && xml[1] == '\xFF'))) {
    return false;
  }
  const std::string_view head = xml.substr(0, std::min<size_t>(xml.size(), 200));
  if (head.substr(0, 5) != "<?xml") return true;
  const size_t end = head.find("?>");
  const std::string_view declaration =
      head.substr(0, end == std::string_view::npos ? head.size() : end);
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  std::string value;
  for (size_t i = at + 8; i < declaration.size() && value.size() < 16; ++i) {
    const char c = declaration[i];
    if (c == '=' || c == ' ' || c == '"' || c == '\'') {
      if (!value.empty()) break;
      continue;
    }
    value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return value == "utf-8" || value == "utf8";
}

// `xml` as libxml2 should read it: a part that calls itself UTF-8 but is not has its bad bytes
// replaced by U+FFFD (into *repaired), so the parser does not stop there. False when the part is
// too large for libxml2.
bool PrepareXml(std::string_view* xml, std::string* repaired) {
  if (xml->size() > static_cast<size_t>(INT32_MAX)) return false;
  if (DeclaresUtf8(*xml) && !IsValidUtf8Text(*xml)) {
    utf8::replace_invalid(xml->begin(), xml->end(), std::back_inserter(*repaired));
    *xml = *repaired;
  }
  return xml->size() <= static_cast<size_t>(INT32_MAX);
}

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

}  // namespace

void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  });
}

XmlReader::XmlReader(std::string_view xml) {
  InitXmlLibrary();
  if (!PrepareXml(&xml, &m_strRepaired)) {
    m_bFailed = true;
    return;
  }
  m_pReader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (m_pReader == nullptr) {
    m_bFailed = true;
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(Reader(m_pReader), IgnoreStructuredError, nullptr);
}

XmlReader::~XmlReader() {
  if (m_pReader != nullptr) xmlFreeTextReader(Reader(m_pReader));
}

bool XmlReader::Next() {
  if (m_pReader == nullptr || m_bFailed) return false;
  int rc = 0;
  if (m_bSkipped) {
    m_bSkipped = false;
    rc = xmlTextReaderNext(Reader(m_pReader));
  } else {
    rc = xmlTextReaderRead(Reader(m_pReader));
  }
  if (rc < 0) m_bFailed = true;
  return rc == 1;
}

XmlReader::NodeType XmlReader::Type() const {
  switch (xmlTextReaderNodeType(Reader(m_pReader))) {
    case XML_READER_TYPE_ELEMENT: return kElement;
    case XML_READER_TYPE_END_ELEMENT: return kEndElement;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: return kText;
    default: return kOther;
  }
}

std::string_view XmlReader::LocalName() const {
  return View(xmlTextReaderConstLocalName(Reader(m_pReader)));
}

std::string_view XmlReader::Value() const {
  return View(xmlTextReaderConstValue(Reader(m_pReader)));
}

bool XmlReader::IsEmptyElement() const {
  return xmlTextReaderIsEmptyElement(Reader(m_pReader)) == 1;
}

std::string XmlReader::Attribute(std::string_view localName) const {
  xmlTextReaderPtr reader = Reader(m_pReader);
  std::string value;
  if (xmlTextReaderMoveToFirstAttribute(reader) != 1) return value;
  do {
    if (View(xmlTextReaderConstLocalName(reader)) == localName) {
      value = std::string(View(xmlTextReaderConstValue(reader)));
      break;
    }
  } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
  xmlTextReaderMoveToElement(reader);
  return value;
}

bool XmlReader::SkipSubtree() {
  if (IsEmptyElement()) return true;
  m_bSkipped = true;
  return true;
}

bool NameIn(std::string_view name, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// The text walk of AppendXmlText, driven by libxml2's SAX2 callbacks: the same parser and limits
// as the streaming reader, without the node the reader builds (and frees) for every element and
// text. The parse starts with libxml2's own SAX2 handlers, so the document type declaration and
// its entities are handled as the reader handles them; only the element, text and node-boundary
// callbacks are ours. What the reader leaves out is left out here too: the text of an entity
// reference (libxml2 parses an entity's content once, on a context of its own, whose callbacks
// are ignored) and, inside xml:space="default", text nodes of blanks alone.
class TextWalk {
 public:
  TextWalk(const XmlTextRules& rules, TextOutput& out) : m_rules(rules), m_out(out) {}

  // Answers false when the part is not well-formed (the text before the fault is kept) or a limit
  // stopped the output.
  bool Run(std::string_view xml) {
    std::string repaired;
    if (!PrepareXml(&xml, &repaired)) return false;
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = &TextWalk::OnStart;
    handler.endElementNs = &TextWalk::OnEnd;
    handler.characters = &TextWalk::OnText;
    handler.cdataBlock = &TextWalk::OnCdata;
    handler.ignorableWhitespace = &TextWalk::OnText;
    handler.reference = &TextWalk::OnBoundary;
    handler.comment = &TextWalk::OnComment;
    handler.processingInstruction = &TextWalk::OnInstruction;
    handler.warning = nullptr;
    handler.error = nullptr;
    handler.fatalError = nullptr;
    handler.serror = IgnoreStructuredError;
    // The first bytes go in with the context, as the reader does, so the encoding is detected.
    const int head = static_cast<int>(std::min<size_t>(xml.size(), 4));
    m_pContext = xmlCreatePushParserCtxt(&handler, nullptr, xml.data(), head, nullptr);
    if (m_pContext == nullptr) return false;
    xmlCtxtUseOptions(m_pContext, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    m_pContext->_private = this;
    xmlParseChunk(m_pContext, xml.data() + head, static_cast<int>(xml.size()) - head, 1);
    const bool wellFormed = m_pContext->wellFormed != 0;
    if (m_pContext->myDoc != nullptr) xmlFreeDoc(m_pContext->myDoc);
    xmlFreeParserCtxt(m_pContext);
    m_pContext = nullptr;
    if (m_bStopped) return false;
    Flush();
    m_out.Break();
    return wellFormed;
  }

 private:
  // The walk of a callback's context, or null for the context libxml2 makes for an entity.
  static TextWalk* Of(void* context) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* walk = parser != nullptr ? static_cast<TextWalk*>(parser->_private) : nullptr;
    return walk != nullptr && walk->m_pContext == parser && !walk->m_bStopped ? walk : nullptr;
  }

  static std::string_view Name(const xmlChar* name) { return View(name); }

  // Stops the parse once no more text is wanted (a limit or the time).
  bool Wanted() {
    if (m_out.Wanted()) return true;
    m_bStopped = true;
    xmlStopParser(m_pContext);
    return false;
  }

  void Append(std::string_view text) {
    // libxml2 hands on well-formed UTF-8 only (the part was repaired or converted first).
    if (!m_out.AppendChecked(text)) {
      m_bStopped = true;
      xmlStopParser(m_pContext);
    }
  }

  // Ends a text node: under xml:space="default" one of blanks alone is left out, as the reader
  // reports it as mere white space.
  void Flush() {
    if (m_strPending.empty()) return;
    if (m_strPending.find_first_not_of(" \t\r\n") != std::string::npos) Append(m_strPending);
    m_strPending.clear();
  }

  bool DefaultSpace() const { return !m_vSpace.empty() && m_vSpace.back() == 0; }

  static void OnStart(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
    TextWalk* walk = Of(context);
    if (walk == nullptr) return;
    walk->Flush();
    // xml:space, inherited: 1 preserve, 0 default, the parent's otherwise.
    int space = walk->m_vSpace.empty() ? -1 : walk->m_vSpace.back();
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      if (Name(attribute[0]) == "space" && Name(attribute[1]) == "xml") {
        const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                     static_cast<size_t>(attribute[4] - attribute[3]));
        if (value == "preserve") space = 1;
        if (value == "default") space = 0;
      }
    }
    walk->m_vSpace.push_back(space);
    if (walk->m_uSkipDepth > 0) {
      ++walk->m_uSkipDepth;
      return;
    }
    if (!walk->Wanted()) return;
    const XmlTextRules& rules = walk->m_rules;
    const std::string_view name = Name(localName);
    if (NameIn(name, rules.skipped)) {
      walk->m_uSkipDepth = 1;
    } else if (NameIn(name, rules.tabs)) {
      walk->Append("\t");
    } else if (NameIn(name, rules.breaks)) {
      walk->Append("\n");
    } else if (!rules.spaces.empty() && name == rules.spaces) {
      std::string count;
      for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        if (Name(attribute[0]) != "c") continue;
        count.assign(reinterpret_cast<const char*>(attribute[3]),
                     static_cast<size_t>(attribute[4] - attribute[3]));
        break;
      }
      const int blanks = std::clamp(std::atoi(count.c_str()), 1, 256);
      walk->Append(std::string(static_cast<size_t>(blanks), ' '));
    }
  }

  static void OnEnd(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*) {
    TextWalk* walk = Of(context);
    if (walk == nullptr) return;
    walk->Flush();
    if (!walk->m_vSpace.empty()) walk->m_vSpace.pop_back();
    if (walk->m_uSkipDepth > 0) {
      --walk->m_uSkipDepth;
      return;
    }
    // An empty element ends here too: a paragraph or cell written <p/> counts as one.
    const std::string_view name = Name(localName);
    if (NameIn(name, walk->m_rules.paragraphs)) walk->m_out.Break();
    if (NameIn(name, walk->m_rules.cells)) walk->m_out.Separate('\t');
  }

  static void OnText(void* context, const xmlChar* text, int length) {
    TextWalk* walk = Of(context);
    if (walk == nullptr || walk->m_uSkipDepth > 0 || length <= 0 || !walk->Wanted()) return;
    const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    if (walk->DefaultSpace()) {
      walk->m_strPending.append(piece);  // judged whole when the text node ends
    } else {
      walk->Append(piece);
    }
  }

  static void OnCdata(void* context, const xmlChar* text, int length) {
    TextWalk* walk = Of(context);
    if (walk == nullptr) return;
    walk->Flush();  // a CDATA section is a node of its own, never mere white space
    if (walk->m_uSkipDepth > 0 || length <= 0 || !walk->Wanted()) return;
    walk->Append(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
  }

  // Nodes that end a text node and carry no text.
  static void OnBoundary(void* context, const xmlChar*) {
    if (TextWalk* walk = Of(context)) walk->Flush();
  }
  static void OnComment(void* context, const xmlChar*) { OnBoundary(context, nullptr); }
  static void OnInstruction(void* context, const xmlChar*, const xmlChar*) {
    OnBoundary(context, nullptr);
  }

  const XmlTextRules& m_rules;
  TextOutput& m_out;
  xmlParserCtxtPtr m_pContext = nullptr;
  std::vector<int> m_vSpace;  // xml:space of each open element: 1, 0 or -1 (not given)
  uint32_t m_uSkipDepth = 0;  // > 0 inside a skipped element
  std::string m_strPending;   // text under xml:space="default", until its node ends
  bool m_bStopped = false;
};

}  // namespace

bool AppendXmlText(std::string_view xml, const XmlTextRules& rules, TextOutput& out) {
  InitXmlLibrary();
  return TextWalk(rules, out).Run(xml);
}

}  // namespace vndlp::engine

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

// How much of a part goes to libxml2's push parser at a time.
constexpr size_t kChunkBytes = 256 * 1024;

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
  // Asked for every element against every role's names: the length and the first letter turn
  // most names away before the bytes are compared.
  if (name.empty()) return std::find(names.begin(), names.end(), name) != names.end();
  for (std::string_view candidate : names) {
    if (candidate.size() == name.size() && candidate[0] == name[0] &&
        std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

XmlWalk* XmlWalk::Of(void* context) {
  // Callbacks of the context libxml2 makes for an entity's content carry another context.
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* walk = parser != nullptr ? static_cast<XmlWalk*>(parser->_private) : nullptr;
  return walk != nullptr && walk->m_pContext == parser && !walk->m_bStopped && !walk->m_bFault
             ? walk
             : nullptr;
}

std::string_view XmlWalk::Element::Attribute(std::string_view name) const {
  for (int i = 0; i < count; ++i) {
    const unsigned char** attribute = attributes + 5 * i;
    if (View(attribute[0]) != name) continue;
    return {reinterpret_cast<const char*>(attribute[3]),
            static_cast<size_t>(attribute[4] - attribute[3])};
  }
  return {};
}

bool XmlWalk::Run(std::string_view xml) {
  InitXmlLibrary();
  std::string repaired;
  if (!PrepareXml(&xml, &repaired)) return false;
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = &XmlWalk::OnStart;
  handler.endElementNs = &XmlWalk::OnEnd;
  handler.characters = &XmlWalk::OnText;
  handler.ignorableWhitespace = &XmlWalk::OnText;
  handler.cdataBlock = &XmlWalk::OnCdata;
  // No node is built for a reference, a comment or an instruction: they carry no text.
  handler.reference = nullptr;
  handler.comment = nullptr;
  handler.processingInstruction = nullptr;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.fatalError = nullptr;
  handler.serror = IgnoreStructuredError;
  m_uDepth = 0;
  m_uSkipDepth = 0;
  m_bStopped = false;
  m_bFault = false;
  // The first bytes go in with the context, as the reader does, so the encoding is detected.
  const int head = static_cast<int>(std::min<size_t>(xml.size(), 4));
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, nullptr, xml.data(), head, nullptr);
  if (parser == nullptr) return false;
  xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  parser->_private = this;
  m_pContext = parser;
  // The part goes in a chunk at a time: libxml2 refuses to look ahead through more than 10 MB of
  // input it holds at once (without XML_PARSE_HUGE), so one push of a large part would end it.
  size_t at = static_cast<size_t>(head);
  do {
    const size_t chunk = std::min(xml.size() - at, kChunkBytes);
    const bool last = at + chunk == xml.size();
    xmlParseChunk(parser, xml.data() + at, static_cast<int>(chunk), last ? 1 : 0);
    at += chunk;
    // After a fatal fault or a stop the parser calls no handler again: the rest is not pushed.
  } while (at < xml.size() && parser->disableSAX == 0 && parser->instate != XML_PARSER_EOF);
  const bool wellFormed = parser->wellFormed != 0;
  m_pContext = nullptr;
  if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
  xmlFreeParserCtxt(parser);
  return wellFormed && !m_bStopped && !m_bFault;
}

void XmlWalk::Stop() {
  if (m_bStopped) return;
  m_bStopped = true;
  if (m_pContext != nullptr) xmlStopParser(static_cast<xmlParserCtxtPtr>(m_pContext));
}

std::string_view XmlWalk::NameOf(const unsigned char* localName, const unsigned char* prefix,
                                 const unsigned char* uri) {
  // A prefix bound to no namespace stays part of the name, as in the node the reader builds.
  if (prefix == nullptr || uri != nullptr) return View(localName);
  m_strName = std::string(View(prefix)) + ":" + std::string(View(localName));
  return m_strName;
}

void XmlWalk::OnStart(void* context, const xmlChar* localName, const xmlChar* prefix,
                      const xmlChar* uri, int, const xmlChar**, int count, int,
                      const xmlChar** attributes) {
  XmlWalk* walk = Of(context);
  if (walk == nullptr) return;
  const Element element{walk->NameOf(localName, prefix, uri), attributes, count};
  // libxml2 bounds the nesting depth when it builds nodes; nothing is built here, so the walk
  // bounds it alike: a part nested deeper is damaged, and what came before it is kept.
  if (++walk->m_uDepth > xmlParserMaxDepth + 1) {
    walk->m_bFault = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(walk->m_pContext));
    return;
  }
  if (walk->m_uSkipDepth > 0) {
    ++walk->m_uSkipDepth;
    return;
  }
  walk->Start(element);
}

void XmlWalk::OnEnd(void* context, const xmlChar* localName, const xmlChar* prefix,
                    const xmlChar* uri) {
  XmlWalk* walk = Of(context);
  if (walk == nullptr) return;
  if (walk->m_uDepth > 0) --walk->m_uDepth;
  if (walk->m_uSkipDepth > 0) {
    --walk->m_uSkipDepth;
    return;
  }
  if (!walk->m_bStopped) walk->End(walk->NameOf(localName, prefix, uri));
}

void XmlWalk::OnText(void* context, const xmlChar* text, int length) {
  XmlWalk* walk = Of(context);
  if (walk == nullptr || walk->m_uSkipDepth > 0 || length <= 0) return;
  // libxml2 hands on well-formed UTF-8 only (the part was repaired or converted first).
  walk->Text(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
}

void XmlWalk::OnCdata(void* context, const xmlChar* text, int length) {
  XmlWalk* walk = Of(context);
  if (walk == nullptr || walk->m_uSkipDepth > 0 || length <= 0) return;
  walk->Text(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
}

namespace {

// The walk of AppendXmlText.
class TextWalk : public XmlWalk {
 public:
  TextWalk(const XmlTextRules& rules, TextOutput& out) : m_rules(rules), m_out(out) {}

 private:
  // Stops the parse once no more text is wanted (a limit or the time).
  bool Wanted() {
    if (m_out.Wanted()) return true;
    Stop();
    return false;
  }

  void Append(std::string_view text) {
    if (!m_out.AppendChecked(text)) Stop();
  }

  void Start(const Element& element) override {
    if (!Wanted()) return;
    const std::string_view name = element.localName;
    if (NameIn(name, m_rules.skipped)) {
      SkipSubtree();
    } else if (NameIn(name, m_rules.tabs)) {
      Append("\t");
    } else if (NameIn(name, m_rules.breaks)) {
      Append("\n");
    } else if (!m_rules.spaces.empty() && name == m_rules.spaces) {
      const std::string count(element.Attribute("c"));
      const int blanks = std::clamp(std::atoi(count.c_str()), 1, 256);
      Append(std::string(static_cast<size_t>(blanks), ' '));
    }
  }

  void End(std::string_view name) override {
    // An empty element ends here too: a paragraph or cell written <p/> counts as one.
    if (NameIn(name, m_rules.paragraphs)) m_out.Break();
    if (NameIn(name, m_rules.cells)) m_out.Separate('\t');
  }

  void Text(std::string_view utf8) override {
    if (Wanted()) Append(utf8);
  }

  const XmlTextRules& m_rules;
  TextOutput& m_out;
};

}  // namespace

bool AppendXmlText(std::string_view xml, const XmlTextRules& rules, TextOutput& out) {
  // A part's text is at most about its size: room for it is made once.
  out.Reserve(xml.size());
  TextWalk walk(rules, out);
  const bool read = walk.Run(xml);
  if (walk.Stopped()) return false;  // a limit: no more text is wanted
  out.Break();
  return read;
}

}  // namespace vndlp::engine

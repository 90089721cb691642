#include "engine/extract/XmlText.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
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
  if (xml.size() > static_cast<size_t>(INT32_MAX)) {
    m_bFailed = true;
    return;
  }
  if (DeclaresUtf8(xml) && !IsValidUtf8Text(xml)) {
    utf8::replace_invalid(xml.begin(), xml.end(), std::back_inserter(m_strRepaired));
    xml = m_strRepaired;
    if (xml.size() > static_cast<size_t>(INT32_MAX)) {
      m_bFailed = true;
      return;
    }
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

bool AppendXmlText(std::string_view xml, const XmlTextRules& rules, TextOutput& out) {
  XmlReader reader(xml);
  while (reader.Next()) {
    if (!out.Wanted()) return false;
    switch (reader.Type()) {
      case XmlReader::kElement: {
        const std::string_view name = reader.LocalName();
        if (NameIn(name, rules.skipped)) {
          reader.SkipSubtree();
        } else if (NameIn(name, rules.tabs)) {
          out.Append('\t');
        } else if (NameIn(name, rules.breaks)) {
          out.Append('\n');
        } else if (!rules.spaces.empty() && name == rules.spaces) {
          const int count = std::clamp(std::atoi(reader.Attribute("c").c_str()), 1, 256);
          out.AppendChecked(std::string(static_cast<size_t>(count), ' '));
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
        // libxml2 hands on well-formed UTF-8 only (the part was repaired or converted first).
        if (!out.AppendChecked(reader.Value())) return false;
        break;
      case XmlReader::kOther: break;
    }
  }
  out.Break();
  return !reader.Failed();
}

}  // namespace vndlp::engine

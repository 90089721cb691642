// Office Open XML text.
//
// The package's "[Content_Types].xml" names every part and its content type; the main part's type
// says what the document is (word processing, spreadsheet, presentation), and the other text parts
// are found by their types, not by fixed names. Text per family:
//   word processing  body, then headers, footers, footnotes, endnotes and comments; paragraphs and
//                    table rows end lines, cells are separated by tabs; field instructions and
//                    formatting properties are left out;
//   spreadsheet      sheet names, then every sheet row by row, cells separated by tabs; a cell of
//                    type "s" is an index into the shared strings part, read first; formulas are
//                    left out, their cached values stay; comments;
//   presentation     slides in order, then notes and comments.
// The document properties (title, subject, author, keywords, description) come last.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "engine/extract/XmlText.h"
#include "engine/extract/ZipDocumentExtractor.h"

namespace vndlp::engine {
namespace {

enum class Family { kNone, kWord, kSheet, kSlides };

struct PartList {
  Family family = Family::kNone;
  std::string mainPart;
  std::string mime;
  std::vector<std::string> textParts;  // after the main part, in reading order
  std::vector<std::string> sheets;
  std::string sharedStrings;
  std::string properties;
};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string PartName(std::string name) {
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

Family MainFamily(std::string_view type, std::string* mime) {
  if (!Contains(type, ".main+xml")) return Family::kNone;
  if (Contains(type, "wordprocessingml") || Contains(type, "ms-word")) {
    *mime = Contains(type, "macroEnabled") ? "application/vnd.ms-word.document.macroenabled.12"
            : Contains(type, "template")
                ? "application/vnd.openxmlformats-officedocument.wordprocessingml.template"
                : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return Family::kWord;
  }
  if (Contains(type, "spreadsheetml") || Contains(type, "ms-excel")) {
    *mime = Contains(type, "macroEnabled") ? "application/vnd.ms-excel.sheet.macroenabled.12"
            : Contains(type, "template")
                ? "application/vnd.openxmlformats-officedocument.spreadsheetml.template"
                : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    return Family::kSheet;
  }
  if (Contains(type, "presentationml") || Contains(type, "ms-powerpoint")) {
    *mime = Contains(type, "macroEnabled")
                ? "application/vnd.ms-powerpoint.presentation.macroenabled.12"
            : Contains(type, "slideshow")
                ? "application/vnd.openxmlformats-officedocument.presentationml.slideshow"
                : "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    return Family::kSlides;
  }
  return Family::kNone;
}

bool IsWordTextPart(std::string_view type) {
  static constexpr std::string_view kParts[] = {"header+xml", "footer+xml", "footnotes+xml",
                                                "endnotes+xml", "comments+xml"};
  return Contains(type, "wordprocessingml") &&
         std::any_of(std::begin(kParts), std::end(kParts),
                     [&](std::string_view p) { return Contains(type, p); });
}

// Reads the content types into a part list; false when the package is not Office Open XML.
bool ReadContentTypes(std::string_view xml, PartList* parts) {
  std::vector<std::pair<std::string, std::string>> overrides;
  XmlReader reader(xml);
  while (reader.Next()) {
    if (reader.Type() != XmlReader::kElement || reader.LocalName() != "Override") continue;
    overrides.emplace_back(PartName(reader.Attribute("PartName")), reader.Attribute("ContentType"));
    if (overrides.size() > 100000) break;
  }
  for (const auto& [name, type] : overrides) {
    std::string mime;
    const Family family = MainFamily(type, &mime);
    if (family != Family::kNone && parts->family == Family::kNone) {
      parts->family = family;
      parts->mainPart = name;
      parts->mime = mime;
    }
  }
  if (parts->family == Family::kNone) return false;
  for (const auto& [name, type] : overrides) {
    if (name == parts->mainPart) continue;
    if (Contains(type, "core-properties+xml")) {
      parts->properties = name;
    } else if (parts->family == Family::kWord && IsWordTextPart(type)) {
      parts->textParts.push_back(name);
    } else if (parts->family == Family::kSheet && Contains(type, "spreadsheetml.worksheet+xml")) {
      parts->sheets.push_back(name);
    } else if (parts->family == Family::kSheet &&
               Contains(type, "spreadsheetml.sharedStrings+xml")) {
      parts->sharedStrings = name;
    } else if (parts->family == Family::kSheet && Contains(type, "spreadsheetml.comments+xml")) {
      parts->textParts.push_back(name);
    } else if (parts->family == Family::kSlides &&
               (Contains(type, "presentationml.slide+xml") ||
                Contains(type, "presentationml.notesSlide+xml") ||
                Contains(type, "presentationml.comments+xml"))) {
      parts->textParts.push_back(name);
    }
  }
  auto natural = [](const std::string& a, const std::string& b) { return NaturalLess(a, b); };
  std::sort(parts->sheets.begin(), parts->sheets.end(), natural);
  // Slides before notes before comments; each group in natural order.
  auto rank = [](const std::string& name) {
    return Contains(name, "notesSlide") ? 1 : Contains(name, "comment") ? 2 : 0;
  };
  std::stable_sort(parts->textParts.begin(), parts->textParts.end(),
                   [&](const std::string& a, const std::string& b) {
                     return rank(a) != rank(b) ? rank(a) < rank(b) : NaturalLess(a, b);
                   });
  return true;
}

const XmlTextRules& WordRules() {
  static const XmlTextRules kRules = {{"p", "tr"},
                                      {"tc"},
                                      {"tab", "ptab"},
                                      {"br", "cr"},
                                      {"instrText", "delInstrText", "pPr", "rPr", "sectPr", "tblPr",
                                       "trPr", "tcPr", "tblGrid", "fldData"},
                                      {}};
  return kRules;
}

const XmlTextRules& SlideRules() {
  static const XmlTextRules kRules = {{"p", "tr"}, {"tc"}, {}, {"br"}, {"pPr", "rPr", "endParaRPr"},
                                      {}};
  return kRules;
}

const XmlTextRules& PropertyRules() {
  static const XmlTextRules kRules = {
      {"title", "subject", "creator", "keywords", "description", "lastModifiedBy", "category"},
      {},
      {},
      {},
      {},
      {}};
  return kRules;
}

// The shared strings of a workbook, bounded by the text limit: their text end to end in one
// buffer and where each ends, so that a workbook of a million strings is not a million
// allocations.
class SharedStrings {
 public:
  size_t Count() const { return m_vEnds.size(); }
  std::string_view At(size_t index) const {
    const size_t begin = index == 0 ? 0 : m_vEnds[index - 1];
    return std::string_view(m_strText).substr(begin, m_vEnds[index] - begin);
  }
  uint64_t Bytes() const { return m_strText.size(); }

  // The walk's side: text of the current string, and its end.
  void Reserve(size_t bytes) { m_strText.reserve(bytes); }
  void Append(std::string_view utf8) { m_strText.append(utf8); }
  void EndString() { m_vEnds.push_back(m_strText.size()); }
  void DropCurrent() { m_strText.resize(m_vEnds.empty() ? 0 : m_vEnds.back()); }

 private:
  std::string m_strText;
  std::vector<size_t> m_vEnds;
};

class SharedStringsWalk : public XmlWalk {
 public:
  SharedStringsWalk(const EngineLimits& limits, SharedStrings& strings)
      : m_limits(limits), m_strings(strings) {}

 private:
  void Start(const Element& element) override {
    if (element.localName == "rPh") {
      SkipSubtree();  // phonetic guides repeat the text in another script
    } else if (element.localName == "si") {
      m_strings.DropCurrent();
    } else if (element.localName == "t") {
      m_bInText = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "t") m_bInText = false;
    if (name == "si") {
      m_strings.EndString();
      if (m_strings.Bytes() > m_limits.maxTextBytes) Stop();
    }
  }
  void Text(std::string_view utf8) override {
    if (!m_bInText) return;
    m_strings.Append(utf8);
    if (m_strings.Bytes() > m_limits.maxTextBytes) Stop();  // one string past it
  }

  const EngineLimits& m_limits;
  SharedStrings& m_strings;
  bool m_bInText = false;
};

void ReadSharedStrings(std::string_view xml, const EngineLimits& limits, SharedStrings* strings) {
  // Their text is at most about the part's size (never past the text limit).
  strings->Reserve(static_cast<size_t>(std::min<uint64_t>(xml.size(), limits.maxTextBytes)));
  SharedStringsWalk walk(limits, *strings);
  walk.Run(xml);
  strings->DropCurrent();  // a string the walk stopped inside
}

// A worksheet row by row: cells separated by tabs, a cell of type "s" read from the shared
// strings, formulas left out (their cached values stay).
class SheetWalk : public XmlWalk {
 public:
  SheetWalk(const SharedStrings& shared, TextOutput& out) : m_shared(shared), m_out(out) {}

 private:
  void Start(const Element& element) override {
    if (!m_out.Wanted()) return Stop();
    const std::string_view name = element.localName;
    if (name == "c") {
      m_strType.assign(element.Attribute("t"));
      m_strValue.clear();
    } else if (name == "f" || name == "extLst") {
      SkipSubtree();
    } else if (name == "v" || name == "t") {
      m_bInValue = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "v" || name == "t") {
      m_bInValue = false;
    } else if (name == "c") {
      std::string_view value = m_strValue;
      if (m_strType == "s") {
        const long index = std::strtol(m_strValue.c_str(), nullptr, 10);
        value = index >= 0 && static_cast<size_t>(index) < m_shared.Count()
                    ? m_shared.At(static_cast<size_t>(index))
                    : std::string_view();
      }
      if (!value.empty()) {
        m_out.Separate('\t');
        m_out.AppendChecked(value);  // libxml2's text, or a shared string (also libxml2's)
      }
    } else if (name == "row") {
      m_out.Break();
    }
    if (!m_out.Wanted()) Stop();
  }
  void Text(std::string_view utf8) override {
    if (m_bInValue) m_strValue.append(utf8);
  }

  const SharedStrings& m_shared;
  TextOutput& m_out;
  std::string m_strType;
  std::string m_strValue;
  bool m_bInValue = false;
};

void AppendSheet(std::string_view xml, const SharedStrings& shared, TextOutput& out) {
  out.Reserve(xml.size());
  SheetWalk(shared, out).Run(xml);
  out.Break();
}

void AppendSheetNames(std::string_view workbook, TextOutput& out) {
  XmlReader reader(workbook);
  while (reader.Next() && out.Wanted()) {
    if (reader.Type() == XmlReader::kElement && reader.LocalName() == "sheet") {
      out.AppendChecked(reader.Attribute("name"));
      out.Break();
    }
  }
}

}  // namespace

bool ExtractOfficeOpenXml(ZipPackage& package, const FileFacts& facts, const EngineLimits& limits,
                          ExtractSink& sink, std::string* mime) {
  if (!package.Has("[Content_Types].xml")) return false;
  const std::string document = "document \"" + std::string(facts.name) + "\"";
  std::string bytes;
  if (!package.Read("[Content_Types].xml", limits, sink, document, &bytes)) return false;
  PartList parts;
  if (!ReadContentTypes(bytes, &parts)) return false;
  *mime = parts.mime;

  {
    TextOutput out(limits, sink, document);
    // The text of the parts is at most about their size (a sheet's cells at most about its own
    // and the shared strings'): room for all of it is made once, instead of the text being
    // copied each time it outgrows its buffer.
    uint64_t ahead = 0;
    auto addSize = [&](const std::string& name) {  // a forged size saturates, never wraps
      ahead += std::min(package.DeclaredSize(name), limits.maxTextBytes);
    };
    addSize(parts.mainPart);
    addSize(parts.properties);
    for (const std::string& name : parts.textParts) addSize(name);
    for (const std::string& name : parts.sheets) addSize(name);
    if (parts.family == Family::kSheet) addSize(parts.sharedStrings);
    out.Reserve(ahead);
    auto appendPart = [&](const std::string& name, const XmlTextRules& rules) {
      if (!out.Wanted() || !package.Read(name, limits, sink, document, &bytes)) return;
      if (!AppendXmlText(bytes, rules, out) && out.Wanted())
        out.Note("part \"" + name + "\" is damaged; its text is cut");
    };
    switch (parts.family) {
      case Family::kWord:
        appendPart(parts.mainPart, WordRules());
        for (const std::string& name : parts.textParts) appendPart(name, WordRules());
        break;
      case Family::kSlides:
        for (const std::string& name : parts.textParts) appendPart(name, SlideRules());
        break;
      case Family::kSheet: {
        SharedStrings shared;
        if (!parts.sharedStrings.empty() &&
            package.Read(parts.sharedStrings, limits, sink, document, &bytes)) {
          ReadSharedStrings(bytes, limits, &shared);
        }
        if (package.Read(parts.mainPart, limits, sink, document, &bytes))
          AppendSheetNames(bytes, out);
        for (const std::string& name : parts.sheets) {
          if (!out.Wanted() || !package.Read(name, limits, sink, document, &bytes)) continue;
          AppendSheet(bytes, shared, out);
        }
        for (const std::string& name : parts.textParts) appendPart(name, WordRules());
        break;
      }
      case Family::kNone: break;
    }
    if (!parts.properties.empty()) appendPart(parts.properties, PropertyRules());
  }
  AddEmbeddedParts(package, limits, sink, document, [](const std::string& name) {
    return name.find("/embeddings/") != std::string::npos;
  });
  return true;
}

}  // namespace vndlp::engine

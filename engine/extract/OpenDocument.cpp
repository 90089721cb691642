// OpenDocument text.
//
// The package's "mimetype" part names the document type (it is stored first and uncompressed, but
// it is looked up by name here). Text comes from content.xml (body: paragraphs, headings, list
// items, table rows end lines, cells are separated by tabs, text:s stands for its count of blanks),
// then styles.xml (headers and footers), then the content of embedded objects ("Object N/"
// folders: charts, formulas, embedded documents), then meta.xml (title, subject, keywords,
// description). Objects stored as single binary parts (OLE objects) become files one level deeper.
#include <algorithm>

#include "engine/extract/XmlText.h"
#include "engine/extract/ZipDocumentExtractor.h"

namespace vndlp::engine {
namespace {

constexpr std::string_view kFamilyPrefix = "application/vnd.oasis.opendocument.";

bool IsMimeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '+' || c == '/';
}

const XmlTextRules& BodyRules() {
  static const XmlTextRules kRules = {
      {"p", "h", "table-row", "list-header"},
      {"table-cell", "covered-table-cell"},
      {"tab"},
      {"line-break"},
      {"tracked-changes-metadata", "forms", "office-settings", "sequence-decls", "variable-decls",
       "user-field-decls", "font-face-decls", "automatic-styles"},
      "s"};
  return kRules;
}

const XmlTextRules& StyleRules() {
  // Only master pages carry text (headers and footers); style definitions do not.
  static const XmlTextRules kRules = {{"p", "h"},
                                      {"table-cell"},
                                      {"tab"},
                                      {"line-break"},
                                      {"styles", "automatic-styles", "font-face-decls"},
                                      "s"};
  return kRules;
}

const XmlTextRules& MetaRules() {
  static const XmlTextRules kRules = {
      {"title", "subject", "keyword", "description", "initial-creator", "creator"}, {}, {}, {},
      {"generator", "document-statistic", "editing-cycles", "editing-duration"},    {}};
  return kRules;
}

bool IsObjectFolderPart(const std::string& name) {
  return name.rfind("Object ", 0) == 0 && name.find('/') != std::string::npos;
}

}  // namespace

bool ExtractOpenDocument(ZipPackage& package, const FileFacts& facts, const EngineLimits& limits,
                         ExtractSink& sink, std::string* mime) {
  if (!package.Has("mimetype") || !package.Has("content.xml")) return false;
  const std::string document = "document \"" + std::string(facts.name) + "\"";
  std::string bytes;
  if (!package.Read("mimetype", limits, sink, document, &bytes) || bytes.size() > 128) return false;
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' '))
    bytes.pop_back();
  if (bytes.rfind(kFamilyPrefix, 0) != 0 || !std::all_of(bytes.begin(), bytes.end(), IsMimeChar))
    return false;
  *mime = bytes;

  {
    TextOutput out(limits, sink, document);
    auto appendPart = [&](const std::string& name, const XmlTextRules& rules) {
      if (!out.Wanted() || !package.Read(name, limits, sink, document, &bytes)) return;
      if (!AppendXmlText(bytes, rules, out) && out.Wanted())
        out.Note("part \"" + name + "\" is damaged; its text is cut");
    };
    appendPart("content.xml", BodyRules());
    if (package.Has("styles.xml")) appendPart("styles.xml", StyleRules());
    std::vector<std::string> objects;
    for (const std::string& name : package.Names()) {
      if (IsObjectFolderPart(name) && name.size() > 12 &&
          name.compare(name.size() - 12, 12, "/content.xml") == 0) {
        objects.push_back(name);
      }
    }
    std::sort(objects.begin(), objects.end(), NaturalLess);
    for (const std::string& name : objects) appendPart(name, BodyRules());
    if (package.Has("meta.xml")) appendPart("meta.xml", MetaRules());
  }
  // "Object N" without a folder: an object in a binary format of its own.
  AddEmbeddedParts(package, limits, sink, document, [](const std::string& name) {
    return name.rfind("Object ", 0) == 0 && name.find('/') == std::string::npos;
  });
  return true;
}

}  // namespace vndlp::engine

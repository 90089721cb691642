/*
 * Turns HTML bytes into text in a TextOutput. AppendHtmlText settles the charset, decodes the
 * bytes to UTF-8, has libxml2 build a tree from them and hands its root to AppendTree, which sends
 * text nodes through AppendTextNode and marks the ends of blocks and cells. It serves
 * HtmlExtractor for whole files and the mail extractor for HTML parts, which may bring a charset
 * of their own.
 */
#include "engine/extract/HtmlExtractor.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/extract/XmlText.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr size_t kCharsetSearchBytes = 4096;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool NameIs(const xmlNode* node, std::initializer_list<const char*> names) {
  const char* name = reinterpret_cast<const char*>(node->name);
  if (name == nullptr) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const char* n) { return strcasecmp(name, n) == 0; });
}

bool IsSkipped(const xmlNode* node) {
  return NameIs(node, {"script", "style", "template", "noscript", "svg"});
}

bool IsBlock(const xmlNode* node) {
  return NameIs(node,
                {"p",       "div",     "br",     "li",      "tr",         "h1",      "h2",
                 "h3",      "h4",      "h5",     "h6",      "table",      "ul",      "ol",
                 "section", "article", "header", "footer",  "blockquote", "pre",     "title",
                 "dt",      "dd",      "hr",     "address", "figcaption", "caption", "option"});
}

// Cells are not blocks: two cells "a" and "b" stay on one line, with a tab asked for after each,
// and the enclosing tr ends the line.
bool IsCell(const xmlNode* node) { return NameIs(node, {"td", "th"}); }

// Blank space at either edge becomes a Separate call instead of a character, as the text may go on
// in the next node: " x  y " asks for a separator, appends "x y" and asks for another. A node of
// blanks alone, as between two inline elements, asks for one separator.
void AppendTextNode(const char* text, TextOutput& out) {
  // Runs of blank space collapse as a browser shows them.
  std::string collapsed;
  bool blank = false;
  bool leading = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') {
      if (collapsed.empty()) leading = true;
      blank = true;
      continue;
    }
    if (blank && !collapsed.empty()) collapsed.push_back(' ');
    blank = false;
    collapsed.push_back(*p);
  }
  if (collapsed.empty()) {
    if (blank) out.Separate(' ');
    return;
  }
  if (leading) out.Separate(' ');
  out.Append(collapsed);
  if (blank) out.Separate(' ');
}

// Walks the tree depth first without recursion (hostile documents nest deeply): an element is
// pushed twice, once to enter it and once to leave it.
void AppendTree(const xmlNode* root, TextOutput& out) {
  struct Step {
    const xmlNode* node;
    bool leaving;
  };
  std::vector<Step> stack;
  std::vector<const xmlNode*> children;
  for (const xmlNode* top = root; top != nullptr; top = top->next) stack.push_back({top, false});
  // The stack pops from its end, so siblings go on in reverse to come off in document order.
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty() && out.Wanted()) {
    const Step step = stack.back();
    stack.pop_back();
    const xmlNode* node = step.node;
    if (step.leaving) {
      if (IsBlock(node)) out.Break();
      if (IsCell(node)) out.Separate('\t');
      continue;
    }
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr)
        AppendTextNode(reinterpret_cast<const char*>(node->content), out);
      continue;
    }
    if (node->type != XML_ELEMENT_NODE || IsSkipped(node)) continue;
    if (IsBlock(node)) out.Break();
    // The leaving step lies under the children, so it comes up only after the whole subtree. For a
    // p that holds the text "a" and then an empty b, the order is enter p, "a", enter b, leave b,
    // leave p.
    stack.push_back({node, true});
    children.clear();
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
}

}  // namespace

// The first usable name wins. In content="text/html; charset=GBK" the search works on the lowered
// head, passes over the '=' and any opening quote after the word, and stops at the closing quote
// with "gbk".
std::string DeclaredHtmlCharset(std::string_view html) {
  const std::string head = Lower(html.substr(0, kCharsetSearchBytes));
  size_t at = 0;
  while ((at = head.find("charset", at)) != std::string::npos) {
    at += 7;
    size_t p = at;
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
    if (p >= head.size() || head[p] != '=') continue;
    ++p;
    while (p < head.size() && (head[p] == ' ' || head[p] == '"' || head[p] == '\'')) ++p;
    size_t end = p;
    while (end < head.size() &&
           (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
            head[end] == '_' || head[end] == '.' || head[end] == ':')) {
      ++end;
    }
    // An empty name or one longer than 40 characters is passed over, and the search goes on behind
    // that "charset".
    if (end > p && end - p <= 40) return head.substr(p, end - p);
  }
  return {};
}

void AppendHtmlText(std::string_view html, std::string_view charset, TextOutput& out) {
  InitXmlLibrary();
  std::string declared = charset.empty() ? DeclaredHtmlCharset(html) : std::string(charset);
  // A UTF-16 document names itself in UTF-16, which the search above cannot read; its mark can.
  if (StartsWith(html, "\xFF\xFE") || StartsWith(html, "\xFE\xFF") ||
      StartsWith(html, "\xEF\xBB\xBF"))
    declared.clear();
  text::DecodedText decoded = text::DecodeOrReference(html, declared);
  const std::string_view utf8 = decoded.Text(html);
  // htmlReadMemory takes its length as an int, so a longer text would not survive the cast below.
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) return;
  // The text is UTF-8 by now, whatever its meta element says; HTML_PARSE_IGNORE_ENC keeps the
  // parser from switching to the charset declared there and garbling it.
  htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  if (doc == nullptr) return;
  // The nodes belong to `doc`, so the walk must end before xmlFreeDoc. A document without a root
  // gives null, and AppendTree then does nothing.
  AppendTree(xmlDocGetRootElement(doc), out);
  xmlFreeDoc(doc);
}

bool HtmlExtractor::Accepts(const FileFacts& facts) const {
  return !facts.bytes.empty() &&
         (facts.mimeType == "text/html" || facts.mimeType == "application/xhtml+xml");
}

bool HtmlExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                            ExtractSink& sink) const {
  TextOutput out(limits, sink, "html \"" + std::string(facts.name) + "\"");
  AppendHtmlText(facts.bytes, {}, out);
  return true;
}

}  // namespace vndlp::engine

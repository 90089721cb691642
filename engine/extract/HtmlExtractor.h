// HTML (and XHTML) documents: the text a reader sees, through libxml2's forgiving HTML parser.
//
// The encoding comes from a byte-order mark or the document's own declaration (a meta charset in
// its head), else it is guessed like plain text; the bytes are decoded to UTF-8 first and parsed as
// such, so every legacy encoding the text decoder knows works. Scripts, styles and templates are
// left out; block elements (paragraphs, headings, list items, rows, line breaks) end lines and
// table cells are separated by tabs. The parser never touches the network.
#ifndef VNDLP_ENGINE_EXTRACT_HTMLEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_HTMLEXTRACTOR_H_

#include <string_view>

#include "engine/extract/Extractor.h"
#include "engine/extract/TextOutput.h"

namespace vndlp::engine {

class HtmlExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "html"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

// Appends the text of an HTML document to `out`. `charset` is the declared encoding (a mail part's
// charset), or empty to use the document's own declaration or a guess.
void AppendHtmlText(std::string_view html, std::string_view charset, TextOutput& out);

// The charset an HTML head declares (<meta charset=...> or http-equiv content), lower case, or
// empty.
std::string DeclaredHtmlCharset(std::string_view html);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_HTMLEXTRACTOR_H_

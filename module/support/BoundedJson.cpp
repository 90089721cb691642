/*
 * Works in two passes: a scan in constant memory measures the nesting, and rapidjson sees the text
 * only when that depth is within the limit.
 */
#include "support/BoundedJson.h"

#include <rapidjson/error/en.h>

namespace cg {

size_t JsonNestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and an escaped backslash does not shield the quote behind it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        // A stray closer at depth 0 is ignored; decrementing would wrap the unsigned counter and
        // exceed every limit.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

Status ParseBoundedJson(std::string_view text, rapidjson::Document* doc, size_t maxDepth) {
  if (JsonNestingDepth(text) > maxDepth) {
    doc->SetNull();
    return Status::LimitExceeded("nested deeper than " + std::to_string(maxDepth) + " levels");
  }
  doc->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc->HasParseError()) {
    return Status::InvalidArgument(std::string("not JSON: ") +
                                   rapidjson::GetParseError_En(doc->GetParseError()) + " (offset " +
                                   std::to_string(doc->GetErrorOffset()) + ")");
  }
  return Status::Ok();
}

}  // namespace cg

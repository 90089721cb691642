/*
 * Builds the escaped text in one pass over the input, so the '&' of a written entity is not
 * escaped again.
 */
#include "base/MarkupText.h"

namespace cg {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace cg

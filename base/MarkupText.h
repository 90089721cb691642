// Text placed inside desktop-notification and dialog markup.
#ifndef BASE_MARKUPTEXT_H_
#define BASE_MARKUPTEXT_H_

#include <string>
#include <string_view>

namespace cg {

// `text` with '&', '<' and '>' written as markup entities.
std::string EscapeMarkup(std::string_view text);

}  // namespace cg

#endif  // BASE_MARKUPTEXT_H_

// JSON texts from outside the host (policy envelopes, request records, popup answers, mail
// fields) are parsed by this one helper. A recursive parser would follow a text nested a few
// hundred thousand levels deep until the stack runs out, so the nesting is measured first by a
// flat scan (strings and their escapes skipped) and the text is then parsed iteratively: no input
// can take the parser, or a later walk of the document, deeper than the limit.
#ifndef CG_SUPPORT_BOUNDEDJSON_H_
#define CG_SUPPORT_BOUNDEDJSON_H_

#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace cg {

// Deep enough for every document of the system (an envelope nests four levels).
inline constexpr size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text`, counted outside strings.
size_t JsonNestingDepth(std::string_view text);

// Parses `text` into *doc. On failure *doc holds nothing useful and the status says why: limit
// exceeded "nested deeper than N levels", or invalid argument with the parser's message and its
// offset ("not JSON: ..."). Thread-safe.
Status ParseBoundedJson(std::string_view text, rapidjson::Document* doc,
                        size_t maxDepth = kMaxJsonDepth);

}  // namespace cg

#endif  // CG_SUPPORT_BOUNDEDJSON_H_

// One-line helpers for the matcher tests: compile, scan, and render matches as "id@offset+length".
#ifndef CG_TESTS_ENGINE_PATTERN_TEST_UTIL_H_
#define CG_TESTS_ENGINE_PATTERN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/match/PatternSet.h"

namespace vndlp::match::testing {

inline PatternSpec Keyword(std::string text, uint32_t id = 0, bool caseSensitive = false,
                           bool wholeWord = false) {
  return {PatternKind::kKeyword, std::move(text), caseSensitive, wholeWord, id};
}
inline PatternSpec Regex(std::string text, uint32_t id = 0, bool caseSensitive = false) {
  return {PatternKind::kRegex, std::move(text), caseSensitive, false, id};
}
inline PatternSpec Identifier(std::string name, uint32_t id = 0) {
  return {PatternKind::kDataIdentifier, std::move(name), true, false, id};
}

inline std::string Render(const std::vector<PatternMatch>& matches) {
  std::string out;
  for (const PatternMatch& m : matches) {
    if (!out.empty()) out += ' ';
    out += std::to_string(m.id) + "@" + std::to_string(m.offset) + "+" + std::to_string(m.length);
  }
  return out;
}

// Compiles `specs` and scans `text`; a compile or scan error fails the test and renders as "error".
inline std::string Matches(const std::vector<PatternSpec>& specs, std::string_view text) {
  std::string error;
  auto compiled = PatternSet::Compile(specs);
  if (!compiled.ok()) {
    ADD_FAILURE() << "compile failed: " << compiled.status().message();
    return "error";
  }
  auto set = *compiled;
  std::vector<PatternMatch> out;
  if (!set->Scan(text, &out, &error)) {
    ADD_FAILURE() << "scan failed: " << error;
    return "error";
  }
  return Render(out);
}

}  // namespace vndlp::match::testing

#endif  // CG_TESTS_ENGINE_PATTERN_TEST_UTIL_H_

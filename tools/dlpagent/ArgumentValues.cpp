/*
 * Turns command-line text into bounded values, or nothing when any part of the text is not
 * understood. The number parsers accept a value only if from_chars consumed the whole text.
 */
#include "tools/dlpagent/ArgumentValues.h"

#include <charconv>
#include <cmath>

namespace cg::dlpagent {

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value, 10);
  // An overflow is reported in `error`, and trailing characters leave `at` short of `end`. A
  // leading '-' parses, so "-5" passes if min allows it.
  if (text.empty() || error != std::errc() || at != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseOnOff(std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

std::optional<uint8_t> ParseSwitchByte(std::string_view text) {
  if (std::optional<bool> on = ParseOnOff(text)) return *on ? 1 : 0;
  // The bounds 0 to 255 keep the cast from losing anything.
  if (std::optional<int64_t> value = ParseWholeNumber(text, 0, 255)) return uint8_t(*value);
  return std::nullopt;
}

std::optional<float> ParseSeconds(std::string_view text) {
  float value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no locale, no leading '+' or spaces, and reports overflow.
  auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars accepts "inf" and "nan", which isfinite refuses; signbit also catches "-0", which a
  // test for value < 0 would let through.
  if (text.empty() || error != std::errc() || at != end || !std::isfinite(value) ||
      std::signbit(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace cg::dlpagent

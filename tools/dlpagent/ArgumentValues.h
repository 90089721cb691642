// Values from the command line, checked against their bounds before anything is changed.
#ifndef CG_TOOLS_DLPAGENT_ARGUMENTVALUES_H_
#define CG_TOOLS_DLPAGENT_ARGUMENTVALUES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace cg::dlpagent {

// A whole base-10 number in [min, max] and nothing else: "+1", " 1", "1x" and "" are refused.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max);

// "on" true, "off" false, anything else nothing.
std::optional<bool> ParseOnOff(std::string_view text);

// A switch byte: "on" 1, "off" 0, or a number 0-255.
std::optional<uint8_t> ParseSwitchByte(std::string_view text);

// A finite number of seconds, 0 or more ("2.5", "10"); no sign, no spaces.
std::optional<float> ParseSeconds(std::string_view text);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_ARGUMENTVALUES_H_

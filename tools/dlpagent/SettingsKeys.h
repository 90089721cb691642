// The keys of the settings block: one name for each field the host reads, spelled as the block's
// fields are named (time_limit_switch, fragments, big_file_limit, scan_time, big_file_action,
// severity_count, severity.0 to severity.15, is_plus). The settings and section groups change the
// block through these functions only, and show it in the same spelling that `settings set` takes.
#ifndef CG_TOOLS_DLPAGENT_SETTINGSKEYS_H_
#define CG_TOOLS_DLPAGENT_SETTINGSKEYS_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "sections/SettingsBlock.h"
#include "tools/dlpagent/CommandLine.h"

namespace cg::dlpagent {

// Sets the field `key` of *image from the text `value` ("severity.N" takes "NUMBER,WEIGHT,NAME").
// Answers false with the reason in *why, and *image unchanged, for an unknown key (the reason
// lists the known keys) or a value the field cannot hold.
bool ApplySetting(std::string_view key, std::string_view value, SettingsBlock* image,
                  std::string* why);

// Sets severity entry `index` (0-15) to a number (0-4294967295), a weight (signed 32-bit) and a
// UTF-8 name of at most 127 bytes; an entry at or past the count of entries in use raises the
// count to include it. False with the reason in *why, and *image unchanged, for a bad part.
bool ApplySeverityEntry(std::string_view index, std::string_view number, std::string_view weight,
                        std::string_view name, SettingsBlock* image, std::string* why);

// One line per key with what its value is and does, for a group's help.
void PrintSettingKeys(FILE* out);

// Every field of the image as "  KEY: VALUE", the severity entries in use last.
void PrintSettings(const SettingsBlock& image, FILE* out);

// The same as members of the JSON object being written: "fields": {KEY: VALUE} (numbers as
// numbers, texts as texts) and "severities": [{"number", "weight", "name"}].
void WriteSettingsJson(const SettingsBlock& image, JsonOut* out);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_SETTINGSKEYS_H_

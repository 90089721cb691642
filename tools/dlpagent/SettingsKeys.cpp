/*
 * Holds one table, kKeys, that ties each plain key of the settings block to its parser, its setter
 * and its printed form. ApplySetting, the help, the text listing and the JSON all walk that table,
 * so a row added there reaches all four. Severity entries are the exception: they are indexed and
 * have three parts, so ApplySetting splits their value and hands the parts to ApplySeverityEntry.
 * Parsing comes before writing throughout, which is what leaves the image unchanged when a value
 * is refused.
 */
#include "tools/dlpagent/SettingsKeys.h"

#include <utf8.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "support/TextEncoding.h"
#include "tools/dlpagent/ArgumentValues.h"

namespace cg::dlpagent {
namespace {

// The limits the help texts name.
static_assert(SettingsBlock::kBigFileActionUnits == 64 &&
              SettingsBlock::kSeverityNameBytes == 128 && SettingsBlock::kMaxSeverityEntries == 16);

// The dot is part of the prefix, so "severity_count" does not match it and is looked up in kKeys
// like the other plain keys.
constexpr std::string_view kSeverityPrefix = "severity.";

// One row of kKeys. The function members are plain pointers, filled by template instantiations or
// by lambdas without captures, which lets the table be constexpr.
struct SettingKey {
  std::string_view name;
  std::string_view value;    // what the value is, for the help and the error
  std::string_view meaning;  // what the field does, for the help
  // Sets the field; false, with the image unchanged, when the value does not fit.
  bool (*apply)(std::string_view value, SettingsBlock* image);
  // The text is also written unquoted into the JSON, except for big_file_action, so it has to be a
  // valid JSON number for a numeric field.
  std::string (*show)(const SettingsBlock& image);
};

bool IsUtf8(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

// The shortest text that reads back as the same float.
std::string Decimal(float value) {
  // 32 bytes are ample for the shortest form of a float. to_chars adds no terminator, so the
  // string is built up to result.ptr: 2.5f gives "2.5", where std::to_string would give
  // "2.500000".
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The quotes make an empty text visible in the listing, as "". The JSON writer does not use this
// form.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// Parses in 64 bits and checks the range there, so the cast loses nothing: "4294967296" gives
// nullopt rather than wrapping to 0.
std::optional<uint32_t> ParseUint32(std::string_view text) {
  const std::optional<int64_t> value = ParseWholeNumber(text, 0, UINT32_MAX);
  if (!value) return std::nullopt;
  return uint32_t(*value);
}
std::optional<int64_t> ParseInt64(std::string_view text) {
  return ParseWholeNumber(text, INT64_MIN, INT64_MAX);
}

// A field whose setter takes any value the parser lets through.
template <auto parse, auto set>
bool ParseInto(std::string_view value, SettingsBlock* image) {
  // The setter runs only on a parsed value, so a refused text leaves the image as it was. The
  // setter's own result is not looked at; a setter that can refuse needs its own lambda, as
  // big_file_action and severity_count have.
  const auto parsed = parse(value);
  if (parsed) (image->*set)(*parsed);
  return parsed.has_value();
}

template <auto get>
std::string ShowNumber(const SettingsBlock& image) {
  return std::to_string((image.*get)());
}

// The order of the rows is the order in the help, in the listings and in the error that names the
// known keys.
constexpr SettingKey kKeys[] = {
    {"time_limit_switch", "on, off or 0-255", "non-zero: the file-access channel applies scan_time",
     &ParseInto<&ParseSwitchByte, &SettingsBlock::SetTimeLimitSwitch>,
     &ShowNumber<&SettingsBlock::TimeLimitSwitch>},
    {"fragments", "0-4294967295", "matches recorded per rule hit in an incident log",
     &ParseInto<&ParseUint32, &SettingsBlock::SetLogFragments>,
     &ShowNumber<&SettingsBlock::LogFragments>},
    {"big_file_limit", "a whole number of bytes", "content above it is big; 0 or less: nothing is",
     &ParseInto<&ParseInt64, &SettingsBlock::SetBigFileLimit>,
     &ShowNumber<&SettingsBlock::BigFileLimit>},
    {"scan_time", "seconds, 0 or more (e.g. 2.5)", "the file-access scan time limit",
     &ParseInto<&ParseSeconds, &SettingsBlock::SetScanTimeSeconds>,
     [](const SettingsBlock& image) { return Decimal(image.ScanTimeSeconds()); }},
    {"big_file_action", "UTF-8 text of at most 63 UTF-16 units",
     "\"access\": big content passes without a report; any other text: it is reported",
     [](std::string_view value, SettingsBlock* image) {
       // The UTF-8 check comes first, so that malformed bytes never reach the conversion. The
       // setter's answer then decides whether the converted text fits.
       return IsUtf8(value) && image->SetBigFileAction(Utf8ToUtf16(value));
     },
     [](const SettingsBlock& image) { return Quoted(Utf16ToUtf8(image.BigFileAction())); }},
    {"severity_count", "0-16", "the severity entries in use",
     [](std::string_view value, SettingsBlock* image) {
       std::optional<int64_t> count =
           ParseWholeNumber(value, 0, SettingsBlock::kMaxSeverityEntries);
       return count && image->SetSeverityCount(uint32_t(*count));
     },
     &ShowNumber<&SettingsBlock::SeverityCount>},
    {"is_plus", "on, off or 0-255", "the \"is_plus\" flag copied into incident logs",
     &ParseInto<&ParseSwitchByte, &SettingsBlock::SetIsPlus>, &ShowNumber<&SettingsBlock::IsPlus>},
};

// Answers false in every case, so that a caller can store the reason and fail in one return
// statement. A null `why` drops the reason.
bool Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

std::string KnownKeys() {
  std::string keys;
  for (const SettingKey& key : kKeys) keys += std::string(key.name) + ", ";
  return keys + "severity.0 to severity.15";
}

// "severity.N" with "NUMBER,WEIGHT,NAME"; the name is all after the second comma.
bool ApplySeverityValue(std::string_view index, std::string_view value, SettingsBlock* image,
                        std::string* why) {
  // For "3,-10,High, urgent" the commas found are at 1 and 5, so the number is "3", the weight is
  // the 3 characters from 2, "-10", and the name is "High, urgent" with its own comma kept.
  const size_t first = value.find(',');
  const size_t second = first == std::string_view::npos ? first : value.find(',', first + 1);
  // One test covers both a missing first and a missing second comma, since npos from the first
  // search is carried over into `second`.
  if (second == std::string_view::npos) {
    return Refuse(why, "severity." + std::string(index) + " takes NUMBER,WEIGHT,NAME");
  }
  return ApplySeverityEntry(index, value.substr(0, first),
                            value.substr(first + 1, second - first - 1), value.substr(second + 1),
                            image, why);
}

}  // namespace

// Severity keys are split off by prefix before the table is searched. For example, "fragments"
// with "4294967296" finds its row, ParseUint32 refuses the value, and the reason becomes
// "fragments takes 0-4294967295", built from the row's own help text.
bool ApplySetting(std::string_view key, std::string_view value, SettingsBlock* image,
                  std::string* why) {
  if (key.starts_with(kSeverityPrefix)) {
    return ApplySeverityValue(key.substr(kSeverityPrefix.size()), value, image, why);
  }
  for (const SettingKey& known : kKeys) {
    if (known.name != key) continue;
    if (known.apply(value, image)) return true;
    return Refuse(why, std::string(known.name) + " takes " + std::string(known.value));
  }
  return Refuse(why, "unknown key '" + std::string(key) + "'; the keys are " + KnownKeys());
}

bool ApplySeverityEntry(std::string_view index, std::string_view number, std::string_view weight,
                        std::string_view name, SettingsBlock* image, std::string* why) {
  // The three numbers are parsed and range-checked before the image is touched, and the first bad
  // one gives the reason. The checks also make the narrowing casts below exact.
  const std::optional<int64_t> at =
      ParseWholeNumber(index, 0, SettingsBlock::kMaxSeverityEntries - 1);
  if (!at) return Refuse(why, "the severity index takes 0-15");
  const std::optional<int64_t> level = ParseWholeNumber(number, 0, UINT32_MAX);
  if (!level) return Refuse(why, "the severity number takes 0-4294967295");
  const std::optional<int64_t> points = ParseWholeNumber(weight, INT32_MIN, INT32_MAX);
  if (!points) return Refuse(why, "the severity weight takes a signed 32-bit number");
  // The members are in the order name, number, weight, which differs from the NUMBER,WEIGHT,NAME
  // order of the command line.
  const SeverityEntry entry{std::string(name), uint32_t(*level), int32_t(*points)};
  // SetSeverityEntry is the last step that can refuse; the count is raised only after it succeeds.
  // Setting entry 5 while the count is 2 makes the count 6, which brings entries 2 to 4 into use
  // as well. An index below the count leaves the count alone.
  if (!IsUtf8(name) || !image->SetSeverityEntry(size_t(*at), entry)) {
    return Refuse(why, "the severity name takes UTF-8 text of at most 127 bytes");
  }
  // An entry past the count would not be read.
  if (image->SeverityCount() <= uint32_t(*at)) image->SetSeverityCount(uint32_t(*at) + 1);
  return true;
}

void PrintSettingKeys(FILE* out) {
  for (const SettingKey& key : kKeys) {
    // A string_view need not end in a null, so each is printed by length and pointer, with the
    // length cast to the int that "%.*s" takes. The empty string padded to 18 lines the meaning up
    // under the value.
    std::fprintf(out, "  %-18.*s %.*s\n  %-18s %.*s\n", int(key.name.size()), key.name.data(),
                 int(key.value.size()), key.value.data(), "", int(key.meaning.size()),
                 key.meaning.data());
  }
  std::fprintf(out,
               "  %-18s NUMBER,WEIGHT,NAME: severity entry N (0-15), NUMBER 0-4294967295,\n"
               "  %-18s WEIGHT signed 32-bit, NAME UTF-8 of at most 127 bytes; an entry past\n"
               "  %-18s severity_count raises it\n",
               "severity.N", "", "");
}

void WriteSettingsJson(const SettingsBlock& image, JsonOut* out) {
  out->Key("fields");
  out->StartObject();
  for (const SettingKey& key : kKeys) {
    out->Key(key.name);
    // The one text field goes through String, which gets the bare text rather than the quoted show
    // form. Another text key would need the same treatment here, since Raw writes its argument as
    // a number.
    if (key.name == "big_file_action") {
      out->String(Utf16ToUtf8(image.BigFileAction()));
    } else {
      out->Raw(key.show(image));  // a number as the show spelling writes it
    }
  }
  out->EndObject();
  out->Key("severities");
  out->StartArray();
  for (const SeverityEntry& entry : image.SeverityEntries()) {
    out->StartObject();
    out->Field("number", int64_t(entry.number));
    out->Field("weight", int64_t(entry.weight));
    out->Field("name", entry.name);
    out->EndObject();
  }
  out->EndArray();
}

void PrintSettings(const SettingsBlock& image, FILE* out) {
  for (const SettingKey& key : kKeys) {
    std::fprintf(out, "  %.*s: %s\n", int(key.name.size()), key.name.data(),
                 key.show(image).c_str());
  }
  const std::vector<SeverityEntry> entries = image.SeverityEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // The part after the colon has the NUMBER,WEIGHT,NAME form, so it can be passed back to `set`
    // under the same key.
    std::fprintf(out, "  severity.%zu: %u,%d,%s\n", i, entries[i].number, entries[i].weight,
                 entries[i].name.c_str());
  }
}

}  // namespace cg::dlpagent

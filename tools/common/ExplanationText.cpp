/*
 * Parses an explanation and prints it from the outside in: each object, its targets, their rules
 * and the matches of each rule, then the object's near misses. Notes, incompleteness and the
 * decision concern the whole document and come last. The small readers at the top give an empty or
 * zero default for a member that is missing or of the wrong type, so the printing code needs no
 * type checks of its own and leaves out optional parts whose text is empty.
 */
#include "tools/common/ExplanationText.h"

#include <rapidjson/document.h>

namespace cg {
namespace {

using rapidjson::Value;

// The IsObject test comes first because FindMember may only be called on an object. The stored
// length is used, so a NUL inside the string does not cut it.
std::string Str(const Value& v, const char* key) {
  if (!v.IsObject()) return {};
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString()
             ? std::string(it->value.GetString(), it->value.GetStringLength())
             : std::string();
}

// Only a non-negative integer counts: -1, 2.5 and "3" all read as 0.
uint64_t Num(const Value& v, const char* key) {
  if (!v.IsObject()) return 0;
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsUint64() ? it->value.GetUint64() : 0;
}

bool Flag(const Value& v, const char* key) {
  if (!v.IsObject()) return false;
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// Answers a reference into the document, or to one shared empty array, so callers can loop without
// a check. The document must outlive the reference.
const Value& Array(const Value& v, const char* key) {
  static const Value kEmpty(rapidjson::kArrayType);
  if (!v.IsObject()) return kEmpty;
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsArray() ? it->value : kEmpty;
}

std::string Times(uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

// `where` is empty or ends with a space. Item "id", where "a.txt ", offset 12, value "X9" and
// keyword "no" give: id at a.txt byte 12: X9 (keyword "no").
void MatchLine(const Value& match, const std::string& where, const std::string& indent,
               std::string* out) {
  std::string line = indent + Str(match, "item") + " at " + where + "byte " +
                     std::to_string(Num(match, "offset")) + ": " + Str(match, "value");
  if (!Str(match, "what").empty()) line += " (" + Str(match, "what") + ")";
  if (!Str(match, "validator").empty())
    line += ", " + Str(match, "validator") + " " + Str(match, "verdict");
  if (!Str(match, "confidence").empty()) line += ", confidence " + Str(match, "confidence");
  if (!Str(match, "keyword").empty()) line += " (keyword \"" + Str(match, "keyword") + "\")";
  *out += line + "\n";
}

}  // namespace

std::string ExplanationText(const std::string& explanationJson, const std::string& indent) {
  rapidjson::Document doc;
  doc.Parse(explanationJson.c_str(), explanationJson.size());
  // Empty input fails to parse and is told apart in the message. "objects" only has to be present
  // here; if it is not an array, it reads as an empty one below.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("objects")) {
    return indent + "(no explanation: " +
           (explanationJson.empty() ? "none was kept" : "not an explanation") + ")\n";
  }
  std::string out;
  const Value& objects = Array(doc, "objects");
  // No early return here: the notes, the incomplete line and the decision are still printed after
  // this line.
  if (objects.Empty()) {
    out += indent + "nothing found in " + std::to_string(Num(doc, "objects_decided")) +
           " object(s) scanned\n";
  }
  for (const Value& object : objects.GetArray()) {
    const std::string path = Str(object, "path");
    std::string head = indent + Str(object, "object");
    if (!path.empty()) head += " " + path;
    if (!Str(object, "type").empty()) head += " (" + Str(object, "type") + ")";
    head += Flag(object, "hit") ? ": hit, severity " + std::to_string(Num(object, "severity"))
                                : ": no hit";
    out += head + "\n";
    // The space is part of the prefix, so an object without a path reads "at byte 12" with no gap.
    const std::string where = path.empty() ? std::string() : path + " ";
    for (const Value& target : Array(object, "targets").GetArray()) {
      std::string line = indent + "  target " + Str(target, "name") + " (severity " +
                         std::to_string(Num(target, "severity")) + ", " + Str(target, "channel") +
                         "): ";
      line += Flag(target, "hit") ? "hit" : "no hit";
      if (!Str(target, "condition").empty()) {
        line += Flag(target, "hit") ? ", condition " + Str(target, "condition") + " held"
                                    : ", condition " + Str(target, "condition") + " not met";
      }
      out += line + "\n";
      for (const Value& rule : Array(target, "rules").GetArray()) {
        std::string ruleLine = indent + "    rule " + Str(rule, "name") + " (" +
                               Str(rule, "detector") + "): " + Str(rule, "state");
        // A measured value takes the place of the count. Otherwise the count is shown when it is
        // above zero or the rule matched: count 1 with min_count 3 gives "found 1 time (needs 3)",
        // while an unmatched rule with count 0 shows its state alone.
        if (!Str(rule, "measured").empty()) {
          ruleLine += ", measured " + Str(rule, "measured");
        } else if (Num(rule, "count") > 0 || Str(rule, "state") == "matched") {
          ruleLine += ", found " + Times(Num(rule, "count")) + " (needs " +
                      std::to_string(Num(rule, "min_count")) + ")";
        }
        out += ruleLine + "\n";
        for (const Value& match : Array(rule, "matches").GetArray())
          MatchLine(match, where, indent + "      ", &out);
      }
    }
    for (const Value& miss : Array(object, "near_misses").GetArray()) {
      std::string line = indent + "  near miss: rule " + Str(miss, "rule");
      // Without a value there is no position to give, so the line goes straight to the reason.
      if (!Str(miss, "value").empty()) {
        line += ", " + Str(miss, "item") + " " + Str(miss, "value") + " at " + where + "byte " +
                std::to_string(Num(miss, "offset"));
      }
      out += line + ": " + Str(miss, "reason") + "\n";
    }
  }
  for (const Value& note : Array(doc, "unread").GetArray()) {
    if (note.IsString())
      out += indent + "note: " + std::string(note.GetString(), note.GetStringLength()) + "\n";
  }
  // Reasons are joined with "; ", so "a" and "b" end the line with " (a; b)"; entries that are not
  // strings are skipped.
  if (Flag(doc, "incomplete")) {
    out += indent + "incomplete scan: some content was not read in full";
    std::string reasons;
    for (const Value& reason : Array(doc, "incomplete_reasons").GetArray()) {
      if (reason.IsString())
        reasons += (reasons.empty() ? "" : "; ") +
                   std::string(reason.GetString(), reason.GetStringLength());
    }
    out += reasons.empty() ? "\n" : " (" + reasons + ")\n";
  }
  // "decision" may be a string or an object. Str() gives an empty text for the object form, so at
  // most one of this block and the next prints.
  if (!Str(doc, "decision").empty()) {
    out += indent + "decision: " + Str(doc, "decision");
    if (!Str(doc, "decision_reason").empty()) out += " (" + Str(doc, "decision_reason") + ")";
    out += "\n";
  }
  // The decision the host kept beside an incident: the verdict, why, and each collected action.
  const auto decision = doc.FindMember("decision");
  if (decision != doc.MemberEnd() && decision->value.IsObject()) {
    const Value& d = decision->value;
    out += indent + "decision: " + Str(d, "verdict");
    if (!Str(d, "reason").empty()) out += " (" + Str(d, "reason") + ")";
    out += "\n";
    for (const Value& action : Array(d, "actions").GetArray()) {
      out += indent + "  action " + Str(action, "name") + " of rule " + Str(action, "rule") +
             (Flag(action, "applied") ? " (applied)" : "") + "\n";
    }
  }
  return out;
}

}  // namespace cg

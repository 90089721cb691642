/*
 * Turns the optional JSON configuration into the limits for extraction and scanning.
 * LoadEngineLimits reads the file up to a size bound and hands its text to ParseEngineLimits,
 * which checks the values through two range-checking helpers and stores them only when all of them
 * pass. A configuration is therefore taken whole or not at all, and a faulty one costs a warning
 * and leaves the defaults in force.
 */
#include "engine/config/EngineLimits.h"
#include "engine/config/EngineLog.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vndlp::engine {
namespace {

constexpr uint64_t kMaxConfigBytes = 1 << 20;

// An absent key is a success that leaves *out as it was, so the caller must put the fallback value
// there beforehand. Both bounds are inclusive.
bool ReadUnsigned(const rapidjson::Value& limits, const char* name, uint64_t low, uint64_t high,
                  uint64_t* out, std::string* error) {
  auto it = limits.FindMember(name);
  if (it == limits.MemberEnd()) return true;
  // The type test comes first because GetUint64 may be called only on such a value; negative
  // numbers and fractions fail it.
  if (!it->value.IsUint64() || it->value.GetUint64() < low || it->value.GetUint64() > high) {
    *error = std::string("limits.") + name + ": must be an integer from " + std::to_string(low) +
             " to " + std::to_string(high);
    return false;
  }
  *out = it->value.GetUint64();
  return true;
}

// Seconds with an optional fraction, kept as milliseconds (at least 1).
bool ReadSeconds(const rapidjson::Value& limits, const char* name, double high, uint32_t* millis,
                 std::string* error) {
  auto it = limits.FindMember(name);
  if (it == limits.MemberEnd()) return true;
  // Zero is refused, but a tiny value such as 0.0004 passes: it comes to 0.4 ms, is cut to 0 and
  // then raised to 1. A value of 0.5 gives 500.
  if (!it->value.IsNumber() || !(it->value.GetDouble() > 0.0) || it->value.GetDouble() > high) {
    *error = std::string("limits.") + name + ": must be a number of seconds above 0 and up to " +
             std::to_string(static_cast<int>(high));
    return false;
  }
  *millis = std::max<uint32_t>(1, static_cast<uint32_t>(it->value.GetDouble() * 1000.0));
  return true;
}

}  // namespace

cg::Status ParseEngineLimits(const std::string& text, EngineLimits* limits) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject())
    return cg::Status::InvalidArgument("not a JSON object");
  auto it = doc.FindMember("limits");
  if (it == doc.MemberEnd()) return cg::Status::Ok();
  if (!it->value.IsObject()) return cg::Status::InvalidArgument("limits: must be an object");
  std::string fault;
  std::string* error = &fault;
  // The values go into a copy, so that a fault in a late key cannot leave earlier keys already
  // applied.
  EngineLimits parsed = *limits;
  // ReadUnsigned writes 64-bit values, so the 32-bit fields pass through these locals, each
  // starting from its present value in case its key is absent.
  uint64_t depth = parsed.maxDepth;
  uint64_t nodes = parsed.maxNodes;
  uint64_t members = parsed.maxArchiveMembers;
  uint64_t ratio = parsed.maxRatio;
  uint64_t seconds = parsed.maxExtractMillis / 1000;
  uint64_t known = parsed.knownMembers;
  // The chain stops at the first fault, which is the one reported. Keys not named here are not
  // looked at and raise no error.
  if (!ReadUnsigned(it->value, "max_file_bytes", 1, 0xFFFFFFFEull, &parsed.maxFileBytes, error) ||
      !ReadUnsigned(it->value, "max_total_bytes", 1, 1ull << 42, &parsed.maxTotalBytes, error) ||
      !ReadUnsigned(it->value, "max_depth", 1, 64, &depth, error) ||
      !ReadUnsigned(it->value, "max_nodes", 2, 1000000, &nodes, error) ||
      !ReadUnsigned(it->value, "max_result_nodes", 1, 1ull << 32, &parsed.maxResultNodes, error) ||
      !ReadUnsigned(it->value, "max_archive_members", 1, 1000000, &members, error) ||
      !ReadUnsigned(it->value, "max_ratio", 1, 1000000, &ratio, error) ||
      !ReadUnsigned(it->value, "max_text_bytes", 1, 0xFFFFFFFEull, &parsed.maxTextBytes, error) ||
      !ReadUnsigned(it->value, "max_extract_seconds", 1, 3600, &seconds, error) ||
      !ReadSeconds(it->value, "max_scan_seconds", 3600.0, &parsed.maxScanMillis, error) ||
      !ReadUnsigned(it->value, "known_members", 0, 1000000, &known, error) ||
      !ReadUnsigned(it->value, "known_text_bytes", 0, 1ull << 36, &parsed.knownTextBytes, error) ||
      !ReadUnsigned(it->value, "known_match_bytes", 0, 1ull << 36, &parsed.knownMatchBytes,
                    error)) {
    return cg::Status::InvalidArgument(fault);
  }
  // The upper bounds checked above keep these casts from losing bits; the largest value, 3600 *
  // 1000 milliseconds, is 3600000.
  parsed.maxDepth = static_cast<uint32_t>(depth);
  parsed.maxNodes = static_cast<uint32_t>(nodes);
  parsed.maxArchiveMembers = static_cast<uint32_t>(members);
  parsed.maxRatio = static_cast<uint32_t>(ratio);
  parsed.maxExtractMillis = static_cast<uint32_t>(seconds * 1000);
  parsed.knownMembers = static_cast<uint32_t>(known);
  *limits = parsed;
  return cg::Status::Ok();
}

EngineLimits LoadEngineLimits(const std::string& configFolder) {
  EngineLimits limits;
  if (configFolder.empty()) return limits;
  std::string path = configFolder;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += "vndlp.conf";
  std::ifstream in(path, std::ios::binary);
  if (!in) return limits;  // no configuration: defaults
  // One byte more than allowed is requested, so that a file of exactly 1048576 bytes is accepted
  // and a longer one shows itself by filling the buffer.
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer puts the stream in a failed state, so the count read is what
  // matters, not the state.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
        << "vndlp.conf is larger than " << kMaxConfigBytes << " bytes; default limits";
  } else if (cg::Status parsed = ParseEngineLimits(text, &limits); !parsed.ok()) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
        << "vndlp.conf: " << parsed.message() << "; default limits";
  }
  return limits;
}

}  // namespace vndlp::engine

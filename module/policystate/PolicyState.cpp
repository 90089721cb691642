/*
 * Writes and reads the two JSON files of the policy state folder, and converts a PolicyStatus to
 * and from its text. Writers make the folder, encode, then replace the file atomically; readers
 * report a missing, an unreadable and a damaged file as three different statuses. The stored
 * envelope carries a digest that Store computes and ReadStored computes again, whereas the status
 * file is decoded leniently, with defaults for absent members. The object holds only the folder
 * path, so state passes from one call to another through the files alone.
 */
#include "policystate/PolicyState.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "policystate/PolicyEnvelope.h"
#include "support/BoundedJson.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr const char* kStatusFile = "status.json";
constexpr const char* kStoredFile = "policy.json";
constexpr size_t kMaxStatusBytes = 64 * 1024;
// An envelope comes in one RPC buffer (64 MiB); escaped in the stored file it may grow.
constexpr size_t kMaxStoredBytes = 256u * 1024 * 1024;

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void Text(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), rapidjson::SizeType(value.size()));
}

std::string StringMember(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  // A missing member and one of another type both read as empty text, so a caller that must tell
  // them apart, as ReadStored does for "envelope", has to look the member up itself.
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

PolicyStateFiles::PolicyStateFiles(std::string folder) : m_folder(std::move(folder)) {}

std::string PolicyStateFiles::StatusPath() const {
  return platform::JoinPath(m_folder, kStatusFile);
}
std::string PolicyStateFiles::StoredPolicyPath() const {
  return platform::JoinPath(m_folder, kStoredFile);
}

Status PolicyStateFiles::MakeFolder() const {
  // Readable by all (the status file is meant to be read); the stored policy itself is 0600.
  if (platform::MakeDirs(m_folder, 0755)) return Status::Ok();
  return Status::IoError("cannot make the folder " + m_folder + ": " + std::strerror(errno));
}

Status PolicyStateFiles::WriteStatus(const PolicyStatus& status) const {
  // Done before each write and not once in the constructor, so a folder deleted while the host
  // runs is made again, and a mere reader creates nothing.
  if (Status made = MakeFolder(); !made.ok()) return made;
  return platform::WriteFileAtomically(StatusPath(), EncodePolicyStatus(status) + "\n", 0644);
}

Status PolicyStateFiles::Store(const StoredPolicy& policy) const {
  if (Status made = MakeFolder(); !made.ok()) return made;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("format");
  w.Int(1);
  w.Key("pushed_at");
  w.String(policy.pushedAt.c_str(), rapidjson::SizeType(policy.pushedAt.size()));
  w.Key("sha256");
  // The digest is taken from the envelope being written; the caller's policy.sha256 is not used,
  // so it may be left empty.
  const std::string digest = Sha256OfBuffer(policy.envelope.data(), policy.envelope.size());
  w.String(digest.c_str(), rapidjson::SizeType(digest.size()));
  w.Key("envelope");
  w.String(policy.envelope.c_str(), rapidjson::SizeType(policy.envelope.size()));
  w.EndObject();
  return platform::WriteFileAtomically(
      StoredPolicyPath(), std::string_view(buffer.GetString(), buffer.GetSize()), 0600);
}

Result<PolicyStatus> PolicyStateFiles::ReadStatus() const {
  struct stat st;
  // lstat looks at the name itself, so a link whose target is gone does not count as missing. Such
  // a link, and a failure other than ENOENT, goes on to the read below, which reports it.
  if (::lstat(StatusPath().c_str(), &st) != 0 && errno == ENOENT) {
    return Status::NotFound(StatusPath() + " does not exist");
  }
  // Whatever else keeps the file from being read is an I/O error to the callers.
  Result<std::string> text = platform::ReadWholeFile(StatusPath(), kMaxStatusBytes);
  if (!text.ok()) return Status::IoError(text.status().message());
  return DecodePolicyStatus(*text);
}

Result<StoredPolicy> PolicyStateFiles::ReadStored() const {
  const std::string path = StoredPolicyPath();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Status::NotFound(path + " does not exist");
  }
  auto damaged = [&](const std::string& what) {
    return Status::Corrupt(path + " is damaged: " + what);
  };
  Result<std::string> read = platform::ReadWholeFile(path, kMaxStoredBytes);
  // The read's message is kept but its code is replaced, so that the callers see just one code for
  // a file that exists and cannot be read.
  if (!read.ok()) return Status::IoError(read.status().message());
  const std::string& text = *read;
  rapidjson::Document doc;
  if (Status parsed = ParseBoundedJson(text, &doc); !parsed.ok()) return damaged(parsed.message());
  if (!doc.IsObject()) return damaged("not a JSON object");
  auto envelope = doc.FindMember("envelope");
  if (envelope == doc.MemberEnd() || !envelope->value.IsString()) {
    return damaged("it holds no envelope");
  }
  StoredPolicy policy;
  policy.envelope.assign(envelope->value.GetString(), envelope->value.GetStringLength());
  policy.pushedAt = StringMember(doc, "pushed_at");
  policy.sha256 = Sha256OfBuffer(policy.envelope.data(), policy.envelope.size());
  // A missing "sha256" reads as empty text and goes through the same comparison. The digest handed
  // back is the one computed here, not the one in the file. By contrast "pushed_at" is not checked
  // and may come back empty.
  if (StringMember(doc, "sha256") != policy.sha256) {
    return damaged("the envelope does not match its SHA-256");
  }
  return policy;
}

std::string EncodePolicyStatus(const PolicyStatus& status) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("policy");
  if (status.inForce) {
    const PolicyInForce& p = *status.inForce;
    w.StartObject();
    Text(w, "name", p.name);
    w.Key("version");
    w.Int64(p.version);
    Text(w, "sha256", p.sha256);
    Text(w, "loaded_at", p.loadedAt);
    Text(w, "pushed_at", p.pushedAt);
    Text(w, "source", p.source);
    w.Key("engine");
    w.Bool(p.engine);
    w.EndObject();
  } else {
    // An absent part is written as null and not left out. DecodePolicyStatus accepts objects only,
    // so null turns back into an empty optional.
    w.Null();
  }
  w.Key("last_refused");
  if (status.lastRefused) {
    const RefusedPolicy& r = *status.lastRefused;
    w.StartObject();
    Text(w, "sha256", r.sha256);
    Text(w, "at", r.at);
    Text(w, "reason", r.reason);
    Text(w, "source", r.source);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Result<PolicyStatus> DecodePolicyStatus(std::string_view text) {
  rapidjson::Document doc;
  auto fail = [&](const std::string& what) {
    return Status::Corrupt("the policy status is damaged: " + what);
  };
  if (Status parsed = ParseBoundedJson(text, &doc); !parsed.ok()) return fail(parsed.message());
  if (!doc.IsObject()) return fail("not a JSON object");
  PolicyStatus decoded;
  PolicyStatus* status = &decoded;
  // Only text that is not a JSON object is refused. A "policy" or "last_refused" of another type
  // counts as absent, while an empty object still sets the optional, with the members at their
  // defaults.
  if (auto it = doc.FindMember("policy"); it != doc.MemberEnd() && it->value.IsObject()) {
    const rapidjson::Value& v = it->value;
    PolicyInForce p;
    p.name = StringMember(v, "name");
    // A version such as 1.5 or "7" is not a 64-bit integer and leaves the default 0.
    if (auto version = v.FindMember("version");
        version != v.MemberEnd() && version->value.IsInt64()) {
      p.version = version->value.GetInt64();
    }
    p.sha256 = StringMember(v, "sha256");
    p.loadedAt = StringMember(v, "loaded_at");
    p.pushedAt = StringMember(v, "pushed_at");
    p.source = StringMember(v, "source");
    if (auto engine = v.FindMember("engine"); engine != v.MemberEnd() && engine->value.IsBool()) {
      p.engine = engine->value.GetBool();
    }
    status->inForce = std::move(p);
  }
  if (auto it = doc.FindMember("last_refused"); it != doc.MemberEnd() && it->value.IsObject()) {
    const rapidjson::Value& v = it->value;
    status->lastRefused = RefusedPolicy{StringMember(v, "sha256"), StringMember(v, "at"),
                                        StringMember(v, "reason"), StringMember(v, "source")};
  }
  return decoded;
}

void DescribeEnvelope(std::string_view envelope, std::string* name, int64_t* version) {
  // Both results are reset before anything can fail, so each early return below leaves the empty
  // name and 0.
  name->clear();
  *version = 0;
  Result<PolicyEnvelope> parsed = ParsePolicyEnvelope(envelope);
  if (!parsed.ok()) return;
  rapidjson::Document doc;
  // The "json" member is a text that itself holds JSON, hence the second parse. A content policy
  // of {"name":"A","version":7} gives "A" and 7; without a usable version the name is still set
  // and the version stays 0.
  if (!ParseBoundedJson(parsed->contentPolicy, &doc).ok() || !doc.IsObject()) return;
  *name = StringMember(doc, "name");
  if (auto it = doc.FindMember("version"); it != doc.MemberEnd() && it->value.IsInt64()) {
    *version = it->value.GetInt64();
  }
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The formatted time takes 20 characters and a NUL for a four-digit year, which fits in 32
  // bytes. gmtime_r fills the local struct, so concurrent calls share no buffer.
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace cg

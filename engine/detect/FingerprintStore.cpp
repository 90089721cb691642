/*
 * Builds, saves and loads the set of hashes that stands for some sample documents. AddSampleText
 * is called once per sample on the same object and merges that sample's hashes in; SaveFingerprint
 * then writes the set as JSON with a base64 table, and LoadFingerprint reads it back. Adding
 * samples does not touch the name and saving refuses an empty one, so the caller has to set it in
 * between or before.
 */
#include "engine/detect/FingerprintStore.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/detect/StoreFiles.h"
#include "engine/detect/Tokenizer.h"
#include "engine/detect/Winnowing.h"

namespace vndlp::engine::detect {
namespace {

constexpr size_t kMaxFingerprintFileBytes = 256u << 20;

std::string PathOf(const std::string& configFolder, const std::string& name) {
  return StoreFolder(configFolder, "fingerprints") + "/" + name + ".json";
}

}  // namespace

// The new hashes are appended, then the whole list is sorted and repeats are dropped; std::unique
// removes only neighbours, so the sort has to come first. With 5 and 9 present, a sample giving 9
// and 2 leaves 2, 5, 9. Hashes common to several samples thus count once, but each call adds its
// own entry to `samples`.
void AddSampleText(std::string_view text, const std::string& file, StoredFingerprint* fingerprint) {
  Tokens tokens;
  Tokenize(text, false, &tokens);
  for (const Selected& selected : Winnow(tokens.tokens))
    fingerprint->hashes.push_back(selected.hash);
  std::sort(fingerprint->hashes.begin(), fingerprint->hashes.end());
  fingerprint->hashes.erase(std::unique(fingerprint->hashes.begin(), fingerprint->hashes.end()),
                            fingerprint->hashes.end());
  fingerprint->samples.push_back({file, tokens.tokens.size()});
}

cg::Status SaveFingerprint(const std::string& configFolder, const StoredFingerprint& fingerprint) {
  if (!IsValidStoreName(fingerprint.name)) {
    return cg::Status::InvalidArgument(
        "a fingerprint name is 1 to 128 of A-Z a-z 0-9 _ . - and does not start with a dot");
  }
  std::string table(fingerprint.hashes.size() * 8, '\0');
  for (size_t i = 0; i < fingerprint.hashes.size(); ++i) {
    // Lowest byte first on every machine: hash i fills bytes 8*i to 8*i+7, and LoadFingerprint
    // collects them from the last to the first.
    for (int b = 0; b < 8; ++b)
      table[i * 8 + b] = static_cast<char>((fingerprint.hashes[i] >> (8 * b)) & 0xFF);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("version");
  w.Int(1);
  w.Key("name");
  w.String(fingerprint.name.c_str());
  w.Key("samples");
  w.StartArray();
  for (const FingerprintSample& sample : fingerprint.samples) {
    w.StartObject();
    w.Key("file");
    w.String(sample.file.c_str(), static_cast<rapidjson::SizeType>(sample.file.size()));
    w.Key("tokens");
    w.Uint64(sample.tokens);
    w.EndObject();
  }
  w.EndArray();
  w.Key("hashes");
  const std::string encoded = ToBase64(table);
  w.String(encoded.c_str(), static_cast<rapidjson::SizeType>(encoded.size()));
  w.EndObject();
  return WriteFileAtomically(PathOf(configFolder, fingerprint.name), buffer.GetString());
}

// *fingerprint is written only after the checks that can fail, so a failed load leaves it as it
// was.
cg::Status LoadFingerprint(const std::string& configFolder, const std::string& name,
                           StoredFingerprint* fingerprint) {
  if (!IsValidStoreName(name)) {
    return cg::Status::InvalidArgument("\"" + name + "\" is not a valid fingerprint name");
  }
  std::string text;
  if (cg::Status read = ReadStoreFile(PathOf(configFolder, name), kMaxFingerprintFileBytes, &text);
      !read.ok()) {
    return read;
  }
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("hashes") ||
      !doc["hashes"].IsString() || !doc.HasMember("version") || !doc["version"].IsInt() ||
      doc["version"].GetInt() != 1) {
    return cg::Status::Corrupt("fingerprint \"" + name + "\": the stored file is damaged");
  }
  std::string table;
  if (!FromBase64(std::string_view(doc["hashes"].GetString(), doc["hashes"].GetStringLength()),
                  &table) ||
      table.size() % 8 != 0) {
    return cg::Status::Corrupt("fingerprint \"" + name + "\": the stored hashes are damaged");
  }
  fingerprint->name = name;
  fingerprint->hashes.resize(table.size() / 8);
  for (size_t i = 0; i < fingerprint->hashes.size(); ++i) {
    uint64_t value = 0;
    // The cast matters where char is signed: a stored 0xFF would otherwise widen to all one bits
    // and overwrite the higher bytes already collected.
    for (int b = 7; b >= 0; --b)
      value = (value << 8) | static_cast<unsigned char>(table[i * 8 + b]);
    fingerprint->hashes[i] = value;
  }
  std::sort(fingerprint->hashes.begin(), fingerprint->hashes.end());
  fingerprint->samples.clear();
  // The samples play no part in decoding the hashes, so a missing list or a malformed item is
  // passed over instead of failing the load, and an unusable token count becomes 0.
  if (doc.HasMember("samples") && doc["samples"].IsArray()) {
    for (const auto& sample : doc["samples"].GetArray()) {
      if (!sample.IsObject() || !sample.HasMember("file") || !sample["file"].IsString()) continue;
      const uint64_t tokens = sample.HasMember("tokens") && sample["tokens"].IsUint64()
                                  ? sample["tokens"].GetUint64()
                                  : 0;
      fingerprint->samples.push_back({sample["file"].GetString(), tokens});
    }
  }
  return cg::Status::Ok();
}

cg::Status RemoveFingerprint(const std::string& configFolder, const std::string& name) {
  if (!IsValidStoreName(name)) {
    return cg::Status::InvalidArgument("\"" + name + "\" is not a valid fingerprint name");
  }
  // The name check above rules out slashes, so the path stays inside the store folder. A missing
  // file comes back as not found.
  if (::unlink(PathOf(configFolder, name).c_str()) != 0) {
    return ErrnoStatus("fingerprint \"" + name + "\"");
  }
  return cg::Status::Ok();
}

std::vector<std::string> ListFingerprints(const std::string& configFolder) {
  return ListStoreNames(StoreFolder(configFolder, "fingerprints"));
}

}  // namespace vndlp::engine::detect

/*
 * Turns a CSV of protected records into a sorted table of salted hashes and keeps that table, and
 * the salt, on disk. BuildEdm decodes the text, has ParseCsv split it, picks the columns and
 * hashes the non-empty cells through one SaltedHasher; SaveEdm packs the result into JSON, and
 * LoadEdm unpacks and checks it. Hashes can be compared only with values hashed under the same
 * salt, so LoadSalt comes first. BuildEdm leaves the set's name alone and SaveEdm refuses an empty
 * one, so the caller has to set it before saving.
 */
#include "engine/detect/EdmStore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/detect/StoreFiles.h"
#include "engine/detect/Tokenizer.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine::detect {
namespace {

constexpr size_t kMaxEdmFileBytes = 1u << 30;
constexpr size_t kMaxRecords = 20000000;
// Bytes 0 to 7 hold the hash, 8 to 11 the record and 12 to 13 the column, each lowest byte first.
// SaveEdm and LoadEdm both rely on this layout; changing it needs a new version number, or older
// files would be misread.
constexpr size_t kEntryBytes = 14;

std::string PathOf(const std::string& configFolder, const std::string& name) {
  return StoreFolder(configFolder, "edm") + "/" + name + ".json";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Without `create`, a missing salt comes back as not found. With it, a failed read leads to an
// attempt to make one. *salt is then filled from the file and not from the bytes made here,
// because another process may have put its salt in place first.
cg::Status LoadSalt(const std::string& configFolder, bool create, std::string* salt) {
  const std::string folder = StoreFolder(configFolder, "edm");
  const std::string path = folder + "/salt";
  cg::Status read = ReadStoreFile(path, 4096, salt);
  if (read.ok()) {
    if (salt->size() != kSaltBytes) {
      return cg::Status::Corrupt(path + ": not a salt of " + std::to_string(kSaltBytes) + " bytes");
    }
    return cg::Status::Ok();
  }
  if (!create) return read;
  unsigned char bytes[kSaltBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return cg::Status::Unavailable("the random generator gave no salt");
  }
  const std::string made(reinterpret_cast<const char*>(bytes), sizeof bytes);
  // Created with O_EXCL through a temporary name: two registrations at once keep one salt.
  if (cg::Status written = WriteFileAtomically(path + ".new", made); !written.ok()) return written;
  // link() fails with EEXIST where a rename would replace the existing file; a replaced salt would
  // leave the hashes stored so far matching nothing.
  if (::link((path + ".new").c_str(), path.c_str()) != 0 && errno != EEXIST) {
    cg::Status failed = ErrnoStatus(path);
    ::unlink((path + ".new").c_str());
    return failed;
  }
  ::unlink((path + ".new").c_str());
  if (cg::Status reread = ReadStoreFile(path, 4096, salt); !reread.ok()) return reread;
  if (salt->size() != kSaltBytes) {
    return cg::Status::Corrupt(path + ": not a salt of " + std::to_string(kSaltBytes) + " bytes");
  }
  return cg::Status::Ok();
}

SaltedHasher::SaltedHasher(std::string_view salt) {
  m_pSalted = EVP_MD_CTX_new();
  m_pWork = EVP_MD_CTX_new();
  if (m_pSalted == nullptr || m_pWork == nullptr ||
      EVP_DigestInit_ex(m_pSalted, EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(m_pSalted, salt.data(), salt.size()) != 1) {
    EVP_MD_CTX_free(m_pSalted);
    m_pSalted = nullptr;
  }
}

SaltedHasher::~SaltedHasher() {
  EVP_MD_CTX_free(m_pSalted);
  EVP_MD_CTX_free(m_pWork);
}

// Copies the salted state into m_pWork, so that m_pSalted stays usable for the next value;
// finalising it directly would spend it on one hash. m_pWork is overwritten by each call, hence
// one thread per hasher. Returns 0 if the digest fails.
uint64_t SaltedHasher::Hash(std::string_view normalised) {
  if (m_pSalted == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_MD_CTX_copy_ex(m_pWork, m_pSalted) != 1 ||
      EVP_DigestUpdate(m_pWork, normalised.data(), normalised.size()) != 1 ||
      EVP_DigestFinal_ex(m_pWork, digest, &length) != 1 || length < 8) {
    return 0;
  }
  uint64_t value = 0;
  // The first digest byte becomes the highest: 01 02 03 04 05 06 07 08 gives 0x0102030405060708.
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value;
}

// One pass over the bytes with two flags: `quoted` is on inside quotes, where commas and line
// breaks are data, and `fieldStarted` tells whether the field has begun, so that a quote further
// in is an ordinary character. For example, a,"b,""c""" yields the two fields a and b,"c".
cg::Status ParseCsv(std::string_view text, size_t maxRows,
                    std::vector<std::vector<std::string>>* rows) {
  rows->clear();
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool fieldStarted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
      continue;
    }
    if (c == '"' && !fieldStarted) {
      quoted = true;
      fieldStarted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      fieldStarted = false;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      fieldStarted = false;
      // A blank line has produced one empty field and is dropped, so it does not use up a record
      // number. A line of only commas has several fields and stays.
      if (!(row.size() == 1 && row[0].empty())) rows->push_back(std::move(row));
      row.clear();
      if (rows->size() > maxRows) {
        return cg::Status::InvalidArgument("more than " + std::to_string(maxRows) + " rows");
      }
    } else {
      field.push_back(c);
      fieldStarted = true;
    }
  }
  if (quoted) {
    return cg::Status::InvalidArgument("a quoted field is not closed");
  }
  // The last row may lack a line break. Text that ends in one leaves nothing over and gains no
  // extra row, while a final "a," still gets its empty second field through the test on `row`.
  if (fieldStarted || !row.empty()) {
    row.push_back(std::move(field));
    rows->push_back(std::move(row));
  }
  return cg::Status::Ok();
}

cg::Status BuildEdm(std::string_view csv, const std::vector<std::string>& columns,
                    std::string_view salt, StoredEdm* edm) {
  text::DecodedText decoded = text::DecodeOrReference(csv, "");
  std::vector<std::vector<std::string>> rows;
  if (cg::Status parsed = ParseCsv(decoded.Text(csv), kMaxRecords + 1, &rows); !parsed.ok())
    return parsed;
  if (rows.size() < 2) {
    return cg::Status::InvalidArgument("the CSV needs a header row and at least one record");
  }
  const std::vector<std::string>& header = rows[0];
  std::vector<size_t> chosen;
  if (columns.empty()) {
    for (size_t i = 0; i < header.size(); ++i) chosen.push_back(i);
  }
  // Names are tried before numbers, so a column headed "3" is found by that heading and not by its
  // position. If a heading repeats, the last one wins.
  for (const std::string& column : columns) {
    size_t index = SIZE_MAX;
    for (size_t i = 0; i < header.size(); ++i) {
      if (strcasecmp(header[i].c_str(), column.c_str()) == 0) index = i;
    }
    if (index == SIZE_MAX && !column.empty() &&
        column.find_first_not_of("0123456789") == std::string::npos) {
      // Numbers count from 1: "2" means header[1]. "0" is refused, and a number too big for
      // strtoul comes back as ULONG_MAX and is refused too.
      const size_t number = std::strtoul(column.c_str(), nullptr, 10);
      if (number >= 1 && number <= header.size()) index = number - 1;
    }
    if (index == SIZE_MAX) {
      return cg::Status::InvalidArgument("no column \"" + column + "\" in the header row");
    }
    if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
  }
  if (chosen.empty() || chosen.size() > 256) {
    return cg::Status::InvalidArgument("choose 1 to 256 columns");
  }
  SaltedHasher hasher(salt);
  if (!hasher.Valid()) {
    return cg::Status::Unavailable("the digest is not available");
  }
  edm->columns.clear();
  for (size_t index : chosen) edm->columns.push_back(Lower(header[index]));
  edm->entries.clear();
  edm->maxTokens = 1;
  edm->records = static_cast<uint32_t>(rows.size() - 1);
  for (size_t r = 1; r < rows.size(); ++r) {
    for (size_t c = 0; c < chosen.size(); ++c) {
      if (chosen[c] >= rows[r].size()) continue;
      size_t tokens = 0;
      const std::string value = NormaliseValue(rows[r][chosen[c]], &tokens);
      if (tokens == 0) continue;
      if (tokens > kMaxEdmCellTokens) {
        return cg::Status::InvalidArgument(
            "row " + std::to_string(r + 1) + ", column \"" + header[chosen[c]] + "\": more than " +
            std::to_string(kMaxEdmCellTokens) + " words; protect data, not text");
      }
      edm->maxTokens = std::max<uint32_t>(edm->maxTokens, static_cast<uint32_t>(tokens));
      // The column stored is the position in `chosen`, not in the CSV: with "3" and "1" chosen,
      // cells of the CSV's third column get 0 and those of its first get 1. Records start at 0, so
      // the row after the header is record 0.
      edm->entries.push_back(
          {hasher.Hash(value), static_cast<uint32_t>(r - 1), static_cast<uint16_t>(c)});
    }
  }
  // Puts equal hashes side by side, so that all places of a value can be found together. Entries
  // are not made unique: one value in two records gives two entries.
  std::sort(edm->entries.begin(), edm->entries.end(), [](const EdmEntry& a, const EdmEntry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.record != b.record ? a.record < b.record : a.column < b.column;
  });
  return cg::Status::Ok();
}

cg::Status SaveEdm(const std::string& configFolder, const StoredEdm& edm) {
  if (!IsValidStoreName(edm.name)) {
    return cg::Status::InvalidArgument(
        "a record set name is 1 to 128 of A-Z a-z 0-9 _ . - and does not start with a dot");
  }
  std::string table(edm.entries.size() * kEntryBytes, '\0');
  for (size_t i = 0; i < edm.entries.size(); ++i) {
    char* p = table.data() + i * kEntryBytes;
    // Shifts instead of a memory copy make the file independent of the machine's byte order:
    // record 258 becomes the bytes 02 01 00 00.
    for (int b = 0; b < 8; ++b) p[b] = static_cast<char>((edm.entries[i].hash >> (8 * b)) & 0xFF);
    for (int b = 0; b < 4; ++b)
      p[8 + b] = static_cast<char>((edm.entries[i].record >> (8 * b)) & 0xFF);
    for (int b = 0; b < 2; ++b)
      p[12 + b] = static_cast<char>((edm.entries[i].column >> (8 * b)) & 0xFF);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("version");
  w.Int(1);
  w.Key("name");
  w.String(edm.name.c_str());
  w.Key("columns");
  w.StartArray();
  for (const std::string& column : edm.columns)
    w.String(column.c_str(), static_cast<rapidjson::SizeType>(column.size()));
  w.EndArray();
  w.Key("records");
  w.Uint(edm.records);
  w.Key("max_tokens");
  w.Uint(edm.maxTokens);
  w.Key("entries");
  const std::string encoded = ToBase64(table);
  w.String(encoded.c_str(), static_cast<rapidjson::SizeType>(encoded.size()));
  w.EndObject();
  return WriteFileAtomically(PathOf(configFolder, edm.name), buffer.GetString());
}

// Once the JSON checks pass, *edm is filled step by step, so after a later corrupt result it can
// be half overwritten and must not be used. The name comes from the argument, not from the file.
cg::Status LoadEdm(const std::string& configFolder, const std::string& name, StoredEdm* edm) {
  if (!IsValidStoreName(name)) {
    return cg::Status::InvalidArgument("\"" + name + "\" is not a valid record set name");
  }
  std::string text;
  if (cg::Status read = ReadStoreFile(PathOf(configFolder, name), kMaxEdmFileBytes, &text);
      !read.ok())
    return read;
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  auto damaged = [&] {
    return cg::Status::Corrupt("record set \"" + name + "\": the stored file is damaged");
  };
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("version") ||
      !doc["version"].IsInt() || doc["version"].GetInt() != 1 || !doc.HasMember("entries") ||
      !doc["entries"].IsString() || !doc.HasMember("columns") || !doc["columns"].IsArray() ||
      !doc.HasMember("max_tokens") || !doc["max_tokens"].IsUint() || !doc.HasMember("records") ||
      !doc["records"].IsUint()) {
    return damaged();
  }
  std::string table;
  if (!FromBase64(std::string_view(doc["entries"].GetString(), doc["entries"].GetStringLength()),
                  &table) ||
      table.size() % kEntryBytes != 0) {
    return damaged();
  }
  edm->name = name;
  edm->columns.clear();
  for (const auto& column : doc["columns"].GetArray()) {
    if (!column.IsString()) return damaged();
    edm->columns.emplace_back(column.GetString(), column.GetStringLength());
  }
  edm->records = doc["records"].GetUint();
  // A stored 0 becomes 1 and a stored 500 becomes 16, which bounds the token runs a matcher has to
  // try at each position.
  edm->maxTokens = std::clamp<uint32_t>(doc["max_tokens"].GetUint(), 1, kMaxEdmCellTokens);
  edm->entries.resize(table.size() / kEntryBytes);
  for (size_t i = 0; i < edm->entries.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(table.data() + i * kEntryBytes);
    EdmEntry entry;
    for (int b = 7; b >= 0; --b) entry.hash = (entry.hash << 8) | p[b];
    for (int b = 3; b >= 0; --b) entry.record = (entry.record << 8) | p[8 + b];
    entry.column = static_cast<uint16_t>(p[12] | (p[13] << 8));
    if (entry.column >= edm->columns.size()) return damaged();
    edm->entries[i] = entry;
  }
  std::sort(edm->entries.begin(), edm->entries.end(), [](const EdmEntry& a, const EdmEntry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.record != b.record ? a.record < b.record : a.column < b.column;
  });
  return cg::Status::Ok();
}

cg::Status RemoveEdm(const std::string& configFolder, const std::string& name) {
  if (!IsValidStoreName(name)) {
    return cg::Status::InvalidArgument("\"" + name + "\" is not a valid record set name");
  }
  if (::unlink(PathOf(configFolder, name).c_str()) != 0) {
    return ErrnoStatus("record set \"" + name + "\"");
  }
  return cg::Status::Ok();
}

// The salt lies in the same folder but lacks the .json ending, so it is not listed.
std::vector<std::string> ListEdm(const std::string& configFolder) {
  return ListStoreNames(StoreFolder(configFolder, "edm"));
}

}  // namespace vndlp::engine::detect

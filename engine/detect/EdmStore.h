// Exact data match: the protected records an administrator registers (`dlpagent edm add NAME
// FILE.csv --columns ...`) and how they are kept.
//
// Only salted hashes are stored, never a value. Each protected cell is normalised (Tokenizer.h:
// case-folded words, digit groups joined, punctuation dropped, tokens joined by one blank) and
// hashed as SHA-256(salt || normalised value), of which the first 8 bytes are kept with the
// record number and the column number. The salt is 32 random bytes made once per installation
// (<conf>/edm/salt, mode 0600); without it the stored hashes cannot be tested against guessed
// values. The set is stored as <conf>/edm/<name>.json:
//   {"version": 1, "name": "...", "columns": ["name", "phone"], "records": 1000,
//    "max_tokens": 3, "entries": "<base64 of (hash 8 bytes, record 4 bytes, column 2 bytes)>"}
//
// The CSV is RFC 4180 (quoted fields, doubled quotes, CRLF or LF), UTF-8 (a mark is skipped) or
// another encoding the text decoder recognizes; its first row names the columns. Columns are
// chosen by name (case-insensitive) or by 1-based number; empty cells are skipped, and cells of
// more than 16 tokens are refused (they are text, not data).
//
// Threads: any; a SaltedHasher is used by one thread.
#ifndef VNDLP_ENGINE_DETECT_EDMSTORE_H_
#define VNDLP_ENGINE_DETECT_EDMSTORE_H_

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace vndlp::engine::detect {

inline constexpr size_t kMaxEdmCellTokens = 16;
inline constexpr size_t kSaltBytes = 32;

struct EdmEntry {
  uint64_t hash = 0;
  uint32_t record = 0;
  uint16_t column = 0;
};

struct StoredEdm {
  std::string name;
  std::vector<std::string> columns;
  uint32_t records = 0;
  uint32_t maxTokens = 1;         // most tokens of any stored cell
  std::vector<EdmEntry> entries;  // sorted by hash, then record, then column
};

// Reads the installation's salt, creating it (when `create`) if it does not exist.
cg::Status LoadSalt(const std::string& configFolder, bool create, std::string* salt);

// SHA-256(salt || value), first 8 bytes. The salt is absorbed once; each value costs one copy of
// the prepared digest state.
class SaltedHasher {
 public:
  explicit SaltedHasher(std::string_view salt);
  ~SaltedHasher();
  SaltedHasher(const SaltedHasher&) = delete;
  SaltedHasher& operator=(const SaltedHasher&) = delete;
  bool Valid() const { return m_pSalted != nullptr; }
  uint64_t Hash(std::string_view normalised);

 private:
  EVP_MD_CTX* m_pSalted = nullptr;
  EVP_MD_CTX* m_pWork = nullptr;
};

// Splits CSV text into rows of fields (at most `maxRows` rows).
cg::Status ParseCsv(std::string_view text, size_t maxRows,
                    std::vector<std::vector<std::string>>* rows);

// Builds the hashed set from CSV text; `columns` names or numbers the protected columns (empty:
// all).
cg::Status BuildEdm(std::string_view csv, const std::vector<std::string>& columns,
                    std::string_view salt, StoredEdm* edm);

// A name that is not valid is an invalid argument, a damaged file corrupt, a missing one not found.
cg::Status SaveEdm(const std::string& configFolder, const StoredEdm& edm);
cg::Status LoadEdm(const std::string& configFolder, const std::string& name, StoredEdm* edm);
cg::Status RemoveEdm(const std::string& configFolder, const std::string& name);
std::vector<std::string> ListEdm(const std::string& configFolder);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_EDMSTORE_H_

// The engine's detection data, as the agent's administration registers it: sample documents of
// file-fingerprint rules and protected record sets of database-fingerprint (exact data match)
// rules, kept below the engine's configuration folder (DIR/dlpsdk/conf/fingerprints/ and
// DIR/dlpsdk/conf/edm/). A policy loaded afterwards (command 10001) uses what is registered then.
//
// A fingerprint holds only hashes of its samples' text; a record set holds only salted hashes of
// its cells (the salt is made once per installation, mode 0600), never a value.
//
// Results: true on success; on failure false with *message saying why (a bad name, a file that
// cannot be read or has no text, a CSV without the named columns). Threads: any; two
// registrations of one name at once leave one of them.
#ifndef VNDLP_COMMON_VNDETECTIONSTORE_H_
#define VNDLP_COMMON_VNDETECTIONSTORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Common/VnExport.h"

namespace vndlp::wrapper {

struct CVnStoreEntry {
  std::string name;
  std::string summary;  // "3 samples, 1204 hashes" / "1000 records, columns name, phone"
};

class VNDLP_API CVnDetectionStore {
 public:
  // `configFolder`: the engine's configuration folder (DIR/dlpsdk/conf).
  explicit CVnDetectionStore(std::string configFolder);

  // Registers (or replaces) fingerprint `name` from the text of `files` (any format the engine
  // reads; archives and documents inside them count too).
  bool AddFingerprint(const std::string& name, const std::vector<std::string>& files,
                      std::string* message);
  bool RemoveFingerprint(const std::string& name, std::string* message);
  std::vector<CVnStoreEntry> ListFingerprints() const;

  // Registers (or replaces) record set `name` from a CSV file whose first row names the columns;
  // `columns` chooses the protected ones by name or 1-based number (empty: all).
  bool AddRecordSet(const std::string& name, const std::string& csvPath,
                    const std::vector<std::string>& columns, std::string* message);
  bool RemoveRecordSet(const std::string& name, std::string* message);
  std::vector<CVnStoreEntry> ListRecordSets() const;

 private:
  std::string m_strFolder;
};

}  // namespace vndlp::wrapper

#endif  // VNDLP_COMMON_VNDETECTIONSTORE_H_

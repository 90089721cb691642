// Registered file fingerprints: what `dlpagent fingerprint add NAME FILE...` stores and what a
// file-fingerprint rule compares a scanned text with.
//
// A fingerprint is the set of winnowed shingle hashes (Winnowing.h) of the text of its sample
// documents, sorted and unique, stored as <conf>/fingerprints/<name>.json:
//   {"version": 1, "name": "...", "samples": [{"file": "contract.docx", "tokens": 5123}, ...],
//    "hashes": "<base64 of little-endian 64-bit hashes>"}
// The hashes are one-way: the stored file holds no text of the samples.
//
// Threads: any.
#ifndef VNDLP_ENGINE_DETECT_FINGERPRINTSTORE_H_
#define VNDLP_ENGINE_DETECT_FINGERPRINTSTORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace vndlp::engine::detect {

struct FingerprintSample {
  std::string file;
  uint64_t tokens = 0;
};

struct StoredFingerprint {
  std::string name;
  std::vector<FingerprintSample> samples;
  std::vector<uint64_t> hashes;  // sorted, unique
};

// Adds the fingerprint of `text` (one sample) to *fingerprint.
void AddSampleText(std::string_view text, const std::string& file, StoredFingerprint* fingerprint);

// A name that is not valid is an invalid argument, a damaged file corrupt, a missing one not found.
cg::Status SaveFingerprint(const std::string& configFolder, const StoredFingerprint& fingerprint);
cg::Status LoadFingerprint(const std::string& configFolder, const std::string& name,
                           StoredFingerprint* fingerprint);
cg::Status RemoveFingerprint(const std::string& configFolder, const std::string& name);
std::vector<std::string> ListFingerprints(const std::string& configFolder);

}  // namespace vndlp::engine::detect

#endif  // VNDLP_ENGINE_DETECT_FINGERPRINTSTORE_H_

// The registration side of fingerprints and record sets (Common/VnDetectionStore.h). A sample's
// text is what the engine itself extracts from it: the file is scanned with a policy that decides
// nothing, and the text nodes below it are read back, so registration and scanning see the same
// text.
#include "Common/VnDetectionStore.h"

#include "Common/VnDLP.h"
#include "engine/detect/EdmStore.h"
#include "engine/detect/FingerprintStore.h"
#include "engine/detect/StoreFiles.h"

namespace vndlp::wrapper {
namespace {

// Builds, lists and removes the fingerprints and record sets kept under one configuration folder.
// A fingerprint comes from sample files: ExtractText scans each with an engine of its own, and the
// text is hashed into one StoredFingerprint. A record set comes from a CSV file, the chosen
// columns and the folder's salt. Both add methods collect everything in a local object and save it
// as the last step that can refuse, so an earlier refusal saves no entry. The object itself keeps
// only the folder, and the outcome goes back as a bool with text in message.
constexpr size_t kMaxCsvBytes = 512u << 20;

// The text the engine extracts from `path`, all text nodes joined by a line break.
bool ExtractText(const std::string& path, const std::string& configFolder, std::string* text,
                 std::string* message) {
  // The engine gets the same folder, so the limits loaded from it hold for registration too. A
  // policy that did not compile needs no check here, because Scan then returns -1.
  CVnDLP engine(R"({"targets": [{"name": "register", "severity": 0, "channels": ["REGISTER"]}]})",
                configFolder, false);
  common::CVnRootFile file;
  file.SetSourceKind(common::kSourcePath);
  file.SetPath(path);
  // The file lives on this stack frame, so the input must not own it: with true its destructor
  // would delete it.
  CVnInput input(engine.GetPolicyBuilder(), false);
  input.Add(&file);
  // The output has to come from this engine's builder, since Scan refuses an output that holds
  // another policy.
  CVnOutput output(engine.GetPolicyBuilder());
  if (engine.Scan(&input, &output) != 0) {
    *message = "cannot read \"" + path + "\"";
    return false;
  }
  const CVnContentTree& content = output.GetExtractContentTree();
  // Index 0 is passed over: it stands for the scanned file, and only the nodes below it are read.
  for (size_t i = 1; i < content.Size(); ++i) {
    const auto* node = dynamic_cast<const common::CVnEmbedFile*>(content.GetNodeList()[i].m_value);
    if (node == nullptr || node->kind != common::kKindEmbedFile ||
        node->contentType != common::kContentTypeText || node->data == nullptr) {
      continue;
    }
    // The bytes are copied because the content tree goes away with the local output. Text is
    // appended, so the caller passes an empty string; otherwise the check for empty text below
    // would see the old content.
    text->append(reinterpret_cast<const char*>(node->data), node->size);
    text->push_back('\n');
  }
  if (text->empty()) {
    *message = "\"" + path + "\" holds no text the engine can read";
    return false;
  }
  return true;
}

}  // namespace

CVnDetectionStore::CVnDetectionStore(std::string configFolder)
    : m_strFolder(std::move(configFolder)) {}

bool CVnDetectionStore::AddFingerprint(const std::string& name,
                                       const std::vector<std::string>& files,
                                       std::string* message) {
  try {
    // The name is checked first, before the costly scans.
    if (!engine::detect::IsValidStoreName(name)) {
      *message =
          "a fingerprint name is 1 to 128 of A-Z a-z 0-9 _ . - and does not start with a dot";
      return false;
    }
    if (files.empty()) {
      *message = "name at least one sample file";
      return false;
    }
    engine::detect::StoredFingerprint fingerprint;
    fingerprint.name = name;
    for (const std::string& path : files) {
      std::string text;
      // One unreadable sample ends the whole call, and the hashes of the samples before it are
      // dropped unsaved.
      if (!ExtractText(path, m_strFolder, &text, message)) return false;
      // Each sample adds to the same fingerprint, so the hash count reported at the end covers all
      // of them together.
      engine::detect::AddSampleText(text, path, &fingerprint);
    }
    if (cg::Status saved = engine::detect::SaveFingerprint(m_strFolder, fingerprint); !saved.ok()) {
      *message = saved.message();
      return false;
    }
    *message = "fingerprint \"" + name + "\": " + std::to_string(files.size()) + " samples, " +
               std::to_string(fingerprint.hashes.size()) + " hashes";
    return true;
  } catch (const std::exception& e) {
    *message = std::string("failed: ") + e.what();
    return false;
  }
}

bool CVnDetectionStore::RemoveFingerprint(const std::string& name, std::string* message) {
  cg::Status removed = engine::detect::RemoveFingerprint(m_strFolder, name);
  // On success message keeps whatever the caller had in it.
  if (!removed.ok()) *message = removed.message();
  return removed.ok();
}

std::vector<CVnStoreEntry> CVnDetectionStore::ListFingerprints() const {
  std::vector<CVnStoreEntry> entries;
  for (const std::string& name : engine::detect::ListFingerprints(m_strFolder)) {
    // Declared inside the loop, so nothing of one entry carries over into the next.
    engine::detect::StoredFingerprint stored;
    if (cg::Status loaded = engine::detect::LoadFingerprint(m_strFolder, name, &stored);
        !loaded.ok()) {
      // An entry that does not load stays in the list with the reason as its description, so its
      // name is still there to be removed.
      entries.push_back({name, loaded.message()});
      continue;
    }
    entries.push_back({name, std::to_string(stored.samples.size()) + " samples, " +
                                 std::to_string(stored.hashes.size()) + " hashes"});
  }
  return entries;
}

bool CVnDetectionStore::AddRecordSet(const std::string& name, const std::string& csvPath,
                                     const std::vector<std::string>& columns,
                                     std::string* message) {
  try {
    if (!engine::detect::IsValidStoreName(name)) {
      *message = "a record set name is 1 to 128 of A-Z a-z 0-9 _ . - and does not start with a dot";
      return false;
    }
    std::string csv;
    auto refuse = [message](const cg::Status& status) {
      *message = status.message();
      return false;
    };
    // The whole CSV is held in memory, up to 512 * 1048576 = 536870912 bytes.
    if (cg::Status read = engine::detect::ReadStoreFile(csvPath, kMaxCsvBytes, &csv); !read.ok())
      return refuse(read);
    std::string salt;
    // The salt belongs to the folder, not to one record set, and BuildEdm needs it, so it is
    // loaded before the build.
    if (cg::Status loaded = engine::detect::LoadSalt(m_strFolder, true, &salt); !loaded.ok())
      return refuse(loaded);
    engine::detect::StoredEdm edm;
    edm.name = name;
    // Errors of the build get the CSV path in front, which refuse would not add.
    if (cg::Status built = engine::detect::BuildEdm(csv, columns, salt, &edm); !built.ok()) {
      *message = "\"" + csvPath + "\": " + built.message();
      return false;
    }
    if (cg::Status saved = engine::detect::SaveEdm(m_strFolder, edm); !saved.ok())
      return refuse(saved);
    std::string list;
    // The names come from the built set, not from the argument. The separator is left out while
    // list is empty: "id", then "id, phone".
    for (const std::string& column : edm.columns) list += (list.empty() ? "" : ", ") + column;
    *message =
        "record set \"" + name + "\": " + std::to_string(edm.records) + " records, columns " + list;
    return true;
  } catch (const std::exception& e) {
    *message = std::string("failed: ") + e.what();
    return false;
  }
}

bool CVnDetectionStore::RemoveRecordSet(const std::string& name, std::string* message) {
  cg::Status removed = engine::detect::RemoveEdm(m_strFolder, name);
  if (!removed.ok()) *message = removed.message();
  return removed.ok();
}

std::vector<CVnStoreEntry> CVnDetectionStore::ListRecordSets() const {
  std::vector<CVnStoreEntry> entries;
  for (const std::string& name : engine::detect::ListEdm(m_strFolder)) {
    engine::detect::StoredEdm stored;
    if (cg::Status loaded = engine::detect::LoadEdm(m_strFolder, name, &stored); !loaded.ok()) {
      // As with fingerprints, a set that fails to load is listed with its error.
      entries.push_back({name, loaded.message()});
      continue;
    }
    std::string list;
    for (const std::string& column : stored.columns) list += (list.empty() ? "" : ", ") + column;
    entries.push_back({name, std::to_string(stored.records) + " records, columns " + list});
  }
  return entries;
}

}  // namespace vndlp::wrapper

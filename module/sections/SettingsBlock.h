// SettingsBlock: the shared-memory section in which the agent publishes limits and incident-log
// settings. A reader copies the whole section into a local image of the same layout (host byte
// order) and reads the fields from the image, so every field comes from one copy; the copy is not
// atomic, and while the agent rewrites the block an image may mix old and new fields.
//
// A default-constructed image holds the values that stand when the section cannot be read. The
// fields that nothing here reads are kept byte for byte, so an image read, changed and published
// again leaves them as the agent wrote them.
//
// Texts are read up to their first NUL and never past their field. Thread-safe: each reader has
// its own image.
#ifndef CG_SECTIONS_SETTINGSBLOCK_H_
#define CG_SECTIONS_SETTINGSBLOCK_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cg {

// One severity entry: a name (UTF-8), its number and its weight ("severity_weight").
struct SeverityEntry {
  std::string name;
  uint32_t number = 0;
  int32_t weight = 0;
};

class SettingsBlock {
 public:
  static constexpr std::string_view kSectionName = "{3BA63543-49D0-43D6-BFBB-F6E766CC3CBE}";
  static constexpr size_t kSize = 2716;

  // Field offsets.
  static constexpr size_t kTimeLimitSwitchOffset = 0;
  static constexpr size_t kLogFragmentsOffset = 4;
  static constexpr size_t kBigFileLimitOffset = 16;
  static constexpr size_t kScanTimeOffset = 32;
  static constexpr size_t kBigFileActionOffset = 36;
  static constexpr size_t kBigFileActionUnits = 64;
  static constexpr size_t kSeverityCountOffset = 456;
  static constexpr size_t kSeverityEntriesOffset = 460;
  static constexpr size_t kSeverityEntrySize = 136;
  static constexpr size_t kSeverityNameBytes = 128;
  static constexpr size_t kMaxSeverityEntries = 16;
  static constexpr size_t kIsPlusOffset = 2712;

  static constexpr int64_t kDefaultBigFileLimit = 104857600;  // 100 MiB
  static constexpr float kDefaultScanTimeSeconds = 10.0f;
  // The big-file action under which big content passes without a report (case-sensitive).
  static constexpr std::u16string_view kSilentBigFileAction = u"access";

  // An image holding the defaults.
  SettingsBlock();

  // The whole image, as the section holds it.
  const std::array<uint8_t, kSize>& Bytes() const { return m_bytes; }
  void SetBytes(std::span<const uint8_t, kSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
  }

  // Non-zero: the file-access channel applies the scan time limit.
  uint8_t TimeLimitSwitch() const { return m_bytes[kTimeLimitSwitchOffset]; }
  uint32_t LogFragments() const;
  // The big-file limit in bytes; 0 or negative: nothing is big.
  int64_t BigFileLimit() const;
  float ScanTimeSeconds() const;
  // Up to the first NUL, at most 64 units.
  std::u16string BigFileAction() const;
  // The number of severity entries in use, as the agent wrote it (may exceed 16).
  uint32_t SeverityCount() const;
  // The entries in use: the first SeverityCount() entries, at most 16.
  std::vector<SeverityEntry> SeverityEntries() const;
  uint8_t IsPlus() const { return m_bytes[kIsPlusOffset]; }

  // The big-file rules: content is big when the limit is above 0 and the size is greater than it
  // (a size equal to the limit is not big).
  bool IsBigContent(uint64_t size) const;
  // Whether big content that passes is reported: yes unless the action is exactly "access".
  bool ReportsBigContent() const { return BigFileAction() != kSilentBigFileAction; }

  // Setters for the publisher. Texts that do not fit with their NUL, a severity index of 16 or
  // more and a count above 16 are refused (false, image unchanged).
  void SetTimeLimitSwitch(uint8_t value) { m_bytes[kTimeLimitSwitchOffset] = value; }
  void SetLogFragments(uint32_t value);
  void SetBigFileLimit(int64_t value);
  void SetScanTimeSeconds(float value);
  bool SetBigFileAction(std::u16string_view text);
  bool SetSeverityCount(uint32_t count);
  bool SetSeverityEntry(size_t index, const SeverityEntry& entry);
  void SetIsPlus(uint8_t value) { m_bytes[kIsPlusOffset] = value; }

 private:
  template <typename T>
  T Get(size_t offset) const;
  template <typename T>
  void Put(size_t offset, T value);

  std::array<uint8_t, kSize> m_bytes{};
};

// Copies the section `sectionName` into *image. Answers false, with *image untouched, when the
// section does not exist, cannot be mapped or is refused (shorter than the layout or writable by
// another account; both logged).
bool ReadSettingsBlock(SettingsBlock* image,
                       std::string_view sectionName = SettingsBlock::kSectionName);

}  // namespace cg

#endif  // CG_SECTIONS_SETTINGSBLOCK_H_

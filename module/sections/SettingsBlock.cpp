/*
 * Keeps the settings as one byte array laid out like the shared section and converts between byte
 * offsets and typed values. ReadSettingsBlock fills an image from the section, and from then on
 * the getters work on local bytes, with no mapping held. Setters that take a text, a count or an
 * index check it before the first byte changes.
 */
#include "sections/SettingsBlock.h"

#include <algorithm>
#include <cstring>

#include "sections/SharedMemoryView.h"

namespace cg {
namespace {

// The defaults of the fields that nothing here reads but that an image still carries.
constexpr size_t kUnread8Offset = 8;
constexpr uint32_t kUnread8Default = 100;
constexpr size_t kUnread12Offset = 12;
constexpr uint32_t kUnread12Default = 10;
constexpr size_t kUnread24Offset = 24;
constexpr int64_t kUnread24Default = 314572800;  // 300 MiB

}  // namespace

// memcpy is used because an offset into a byte array promises no alignment for T, and reading
// through a cast pointer would break the aliasing rules. The offset is not checked: offset +
// sizeof(T) must stay within kSize.
template <typename T>
T SettingsBlock::Get(size_t offset) const {
  T value;
  std::memcpy(&value, m_bytes.data() + offset, sizeof value);
  return value;
}

// T decides how many bytes change. Several setters let it be deduced from their argument, so
// giving a parameter another type would also change the width written into the layout.
template <typename T>
void SettingsBlock::Put(size_t offset, T value) {
  std::memcpy(m_bytes.data() + offset, &value, sizeof value);
}

// The array starts zeroed, so what is not set here defaults to 0 or to empty text, the severity
// count and the big-file action among them.
SettingsBlock::SettingsBlock() {
  Put<uint32_t>(kUnread8Offset, kUnread8Default);
  Put<uint32_t>(kUnread12Offset, kUnread12Default);
  Put<int64_t>(kBigFileLimitOffset, kDefaultBigFileLimit);
  Put<int64_t>(kUnread24Offset, kUnread24Default);
  Put<float>(kScanTimeOffset, kDefaultScanTimeSeconds);
}

uint32_t SettingsBlock::LogFragments() const { return Get<uint32_t>(kLogFragmentsOffset); }
int64_t SettingsBlock::BigFileLimit() const { return Get<int64_t>(kBigFileLimitOffset); }
float SettingsBlock::ScanTimeSeconds() const { return Get<float>(kScanTimeOffset); }
uint32_t SettingsBlock::SeverityCount() const { return Get<uint32_t>(kSeverityCountOffset); }

std::u16string SettingsBlock::BigFileAction() const {
  std::u16string text;
  for (size_t i = 0; i < kBigFileActionUnits; ++i) {
    char16_t unit = Get<char16_t>(kBigFileActionOffset + 2 * i);
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

std::vector<SeverityEntry> SettingsBlock::SeverityEntries() const {
  // The count is capped before it sizes the vector or drives the loop: a stored 500 reads 16
  // entries, the last at 460 + 15 * 136 = 2500 and ending at 2636, inside the image.
  const size_t count = std::min<size_t>(SeverityCount(), kMaxSeverityEntries);
  std::vector<SeverityEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kSeverityEntriesOffset + i * kSeverityEntrySize;
    const char* name = reinterpret_cast<const char*>(m_bytes.data() + at);
    // A name that fills its 128 bytes without a NUL stops here instead of running on into the
    // number.
    entries[i].name.assign(name, strnlen(name, kSeverityNameBytes));
    entries[i].number = Get<uint32_t>(at + kSeverityNameBytes);
    entries[i].weight = Get<int32_t>(at + kSeverityNameBytes + 4);
  }
  return entries;
}

bool SettingsBlock::IsBigContent(uint64_t size) const {
  const int64_t limit = BigFileLimit();
  // The sign test must come first: cast to uint64_t, a limit of -1 would become the largest value,
  // and a limit of 0 would make one byte big.
  return limit > 0 && size > static_cast<uint64_t>(limit);
}

void SettingsBlock::SetLogFragments(uint32_t value) { Put(kLogFragmentsOffset, value); }
void SettingsBlock::SetBigFileLimit(int64_t value) { Put(kBigFileLimitOffset, value); }
void SettingsBlock::SetScanTimeSeconds(float value) { Put(kScanTimeOffset, value); }

bool SettingsBlock::SetBigFileAction(std::u16string_view text) {
  // At most 63 units fit beside the NUL. An embedded NUL is refused because BigFileAction would
  // cut the text there.
  if (text.size() >= kBigFileActionUnits || text.find(u'\0') != std::u16string_view::npos) {
    return false;
  }
  // Runs over the whole field, so no tail of a longer earlier text remains.
  for (size_t i = 0; i < kBigFileActionUnits; ++i) {
    Put<char16_t>(kBigFileActionOffset + 2 * i, i < text.size() ? text[i] : u'\0');
  }
  return true;
}

bool SettingsBlock::SetSeverityCount(uint32_t count) {
  if (count > kMaxSeverityEntries) return false;
  Put(kSeverityCountOffset, count);
  return true;
}

// Leaves the count alone; SeverityEntries shows the entry once SetSeverityCount covers its index.
bool SettingsBlock::SetSeverityEntry(size_t index, const SeverityEntry& entry) {
  if (index >= kMaxSeverityEntries || entry.name.size() >= kSeverityNameBytes ||
      entry.name.find('\0') != std::string::npos) {
    return false;
  }
  const size_t at = kSeverityEntriesOffset + index * kSeverityEntrySize;
  // Clearing first supplies the closing NUL and removes the rest of a longer old name.
  std::fill_n(m_bytes.begin() + at, kSeverityNameBytes, uint8_t{0});
  std::memcpy(m_bytes.data() + at, entry.name.data(), entry.name.size());
  Put(at + kSeverityNameBytes, entry.number);
  Put(at + kSeverityNameBytes + 4, entry.weight);
  return true;
}

bool ReadSettingsBlock(SettingsBlock* image, std::string_view sectionName) {
  SharedMemoryView view;
  if (!view.Open(sectionName, SettingsBlock::kSize, ShmAccess::kRead)) return false;
  const void* bytes = view.Map(0, SettingsBlock::kSize, ShmAccess::kRead);
  if (bytes == nullptr) return false;
  // The bytes must be copied here, since `view` unmaps them when the function returns.
  image->SetBytes(std::span<const uint8_t, SettingsBlock::kSize>(static_cast<const uint8_t*>(bytes),
                                                                 SettingsBlock::kSize));
  return true;
}

}  // namespace cg

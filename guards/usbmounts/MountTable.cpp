/*
 * Parses mountinfo into entries and answers questions about them. ReadMountTable takes a fresh
 * snapshot at each call and skips lines it cannot parse; the other functions work on that snapshot
 * and do not read the system again. A view is recognised by its type, and its daemon by the pid in
 * its source.
 */
#include "guards/usbmounts/MountTable.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cg::usb {
namespace {

// The table writes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* digits = field.c_str() + i + 1;
      // The first digit ends at 3 so that the value fits a byte: \040 gives 0*64 + 4*8 + 0 = 32, a
      // space, and \377 gives 255. Other sequences are copied unchanged.
      if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
          digits[2] >= '0' && digits[2] <= '7') {
        out.push_back(char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool ParseInt(const std::string& text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be a number: "12a" is refused, as is an empty text.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& file) {
  std::vector<MountEntry> table;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    // The number of optional fields varies, so type and source are found relative to the dash. The
    // shortest valid line has six fields, the dash and three more, ten in all.
    if (parts.size() < 10 || dash + 2 >= parts.size()) continue;
    MountEntry entry;
    if (!ParseInt(parts[0], &entry.id) || !ParseInt(parts[1], &entry.parentId)) continue;
    entry.mountPoint = Unescape(parts[4]);
    entry.fsType = Unescape(parts[dash + 1]);
    entry.source = Unescape(parts[dash + 2]);
    table.push_back(std::move(entry));
  }
  return table;
}

// Follows the stack upwards: with id 30 and then id 41 whose parent is 30 at the same point, 41 is
// the answer. The result points into `table`, which must outlive it.
const MountEntry* TopMountAt(const std::vector<MountEntry>& table, const std::string& mountPoint) {
  const MountEntry* top = nullptr;
  for (const MountEntry& entry : table) {
    if (entry.mountPoint != mountPoint) continue;
    // A mount stacked on another at the same point has that one as its parent.
    if (top == nullptr || entry.parentId == top->id) top = &entry;
  }
  return top;
}

bool IsView(const MountEntry& entry) { return entry.fsType == kViewFsType; }

int ViewDaemonPid(const MountEntry& entry) {
  const size_t prefix = std::strlen(kViewSourcePrefix);
  if (entry.source.compare(0, prefix, kViewSourcePrefix) != 0) return 0;
  int pid = 0;
  return ParseInt(entry.source.substr(prefix), &pid) && pid > 0 ? pid : 0;
}

}  // namespace cg::usb

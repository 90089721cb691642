/*
 * Fills the settings in two steps: paths from the platform configuration come first, then the
 * [usb] section of agent.conf replaces single values. Each key is checked on its own, so a value
 * that is not understood leaves its field as it was and adds a line to `problems`, while the other
 * keys still take effect. Loading never fails as a whole; the caller decides what to do with the
 * problems, and the daemon logs them.
 */
#include "guards/usbmounts/UsbSettings.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "IniFile.h"
#include "platform/Config.h"
#include "platform/Paths.h"

namespace cg::usb {
namespace {

constexpr uint64_t kMaxQuotaMb = 1ull << 30;  // a petabyte: anything above is a typo
constexpr int kMaxTimeoutSeconds = 24 * 3600;

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Accepts plain decimal digits up to `max` and nothing around them, so "-5", "10 MB" and "" are
// refused. *out is written on success only.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  *out = value;
  return true;
}

// Trims spaces and trailing slashes and drops relative items: "/media/, mnt, /run/media" gives
// "/media" and "/run/media". The size test in the loop keeps "/" itself from becoming empty.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    const size_t first = item.find_first_not_of(' ');
    const size_t last = item.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    item = item.substr(first, last - first + 1);
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    if (!item.empty() && item.front() == '/') items.push_back(item);
  }
  return items;
}

}  // namespace

UsbSettings LoadUsbSettings() {
  const platform::PlatformConfig& config = platform::Config();
  UsbSettings settings;
  settings.stateDir = platform::JoinPath(config.stateDir, "usb");
  settings.stagingDir = platform::JoinPath(settings.stateDir, "staging");
  settings.socketPath = platform::JoinPath(config.runtimeDir, "dlphostdata.sock");
  settings.logDir = config.logDir;

  const korbase::IniSections ini =
      korbase::ParseIni(ReadText(platform::JoinPath(config.agentRoot, "conf/agent.conf")));
  auto section = ini.find("usb");
  if (section == ini.end()) return settings;
  const korbase::IniSection& usb = section->second;
  // A key with an empty value counts as absent and raises no problem. The pointer refers into
  // `ini`, so it is valid only within this function.
  auto value = [&usb](const char* key) -> const std::string* {
    auto it = usb.find(key);
    return it == usb.end() || it->second.empty() ? nullptr : &it->second;
  };
  if (const std::string* v = value("unreachable")) {
    if (*v == "block") {
      settings.unreachable = Unreachable::kBlock;
    } else if (*v == "pass") {
      settings.unreachable = Unreachable::kPass;
    } else {
      settings.problems.push_back("unreachable = " + *v + " (block or pass; block holds)");
    }
  }
  if (const std::string* v = value("staging_dir")) {
    if (v->front() == '/') {
      settings.stagingDir = *v;
    } else {
      settings.problems.push_back("staging_dir = " + *v + " (an absolute path)");
    }
  }
  if (const std::string* v = value("staging_quota_mb")) {
    uint64_t mb = 0;
    if (ParseNumber(*v, kMaxQuotaMb, &mb) && mb > 0) {
      // MiB to bytes. The largest accepted value, 2^30, becomes 2^50, well within 64 bits; 64
      // becomes 67108864.
      settings.stagingQuotaBytes = mb << 20;
    } else {
      settings.problems.push_back("staging_quota_mb = " + *v + " (a number of MiB above 0)");
    }
  }
  if (const std::string* v = value("answer_timeout_seconds")) {
    uint64_t seconds = 0;
    // Zero is accepted here, unlike for the quota. The upper limit of 86400 also keeps the cast to
    // int in range.
    if (ParseNumber(*v, kMaxTimeoutSeconds, &seconds)) {
      settings.answerTimeoutSeconds = int(seconds);
    } else {
      settings.problems.push_back("answer_timeout_seconds = " + *v + " (0 to 86400)");
    }
  }
  if (const std::string* v = value("mount_roots")) {
    std::vector<std::string> roots = SplitList(*v);
    // The list replaces the default roots instead of adding to them. One usable folder is enough;
    // relative items beside it are dropped without a problem line.
    if (!roots.empty()) {
      settings.mountRoots = roots;
    } else {
      settings.problems.push_back("mount_roots = " + *v + " (absolute folders, comma-separated)");
    }
  }
  return settings;
}

}  // namespace cg::usb

// dlpagent section: what the agent publishes in shared memory for the host. The switch block holds
// one byte per sub-channel and the encrypted-archive prompt switch; the settings block holds the
// big-file limit and action, the scan time limit, the incident-log fragments and the severity
// table. Each command reads the block, changes one field and publishes it whole.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channels/SettingsBlock.h"
#include "channels/SharedSwitchPublisher.h"
#include "channels/SwitchBlock.h"
#include "support/TextEncoding.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kUsage =
    "usage: dlpagent section COMMAND\n"
    "  show                              print both blocks' fields\n"
    "  switch CHANNEL VALUE              set the switch byte of sub-channel CHANNEL (0-63)\n"
    "  prompt on|off                     ask for encrypted archives' passwords, or not\n"
    "  bigfile LIMIT [ACTION]            big-file limit in bytes (0: nothing is big) and its\n"
    "                                    action (\"access\": big files pass without a report)\n"
    "  scantime SECONDS [on|off]         the file-access scan time limit and its switch\n"
    "  fragments N                       match fragments kept per rule in incident logs\n"
    "  severity INDEX NUMBER WEIGHT NAME one entry of the severity table (INDEX 0-15)\n"
    "  severities COUNT                  the number of severity entries in use\n"
    "Run it as the host's account, or as root with --owner UID of that account.\n";

bool ParseInt(const std::string& text, long long min, long long max, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dlpagent section: %s\n", what.c_str());
  return 1;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int PublishSettings(const SettingsBlock& image, const PublishTarget& target) {
  std::string why;
  if (!PublishSettingsBlock(image, target, &why)) return Fail("cannot publish the settings: " + why);
  return 0;
}

int Show() {
  SettingsBlock settings;
  bool read = ReadSettingsBlock(&settings);
  std::printf("settings block: %s\n", read ? "published" : "not published (defaults below)");
  std::printf("  big-file limit: %lld bytes\n", static_cast<long long>(settings.BigFileLimit()));
  std::printf("  big-file action: \"%s\"\n", Utf16ToUtf8(settings.BigFileAction()).c_str());
  std::printf("  scan time: %.1f s (limit switch %u)\n", double(settings.ScanTimeSeconds()),
              unsigned(settings.TimeLimitSwitch()));
  std::printf("  log fragments: %u\n", settings.LogFragments());
  for (const auto& entry : settings.SeverityEntries()) {
    std::printf("  severity %u weight %d: %s\n", entry.number, entry.weight, entry.name.c_str());
  }
  SwitchReading prompt = ReadPromptSwitch();
  std::printf("switch block: %s\n", prompt.mapped ? "mapped" : "cannot be mapped");
  std::printf("  archive password prompt: %s\n", prompt.value ? "on" : "off");
  for (int i = 0; i < SwitchBlock::kChannelCount; ++i) {
    uint8_t v = GetChannelSwitch(i);
    if (v != 0) std::printf("  sub-channel %d: %u\n", i, unsigned(v));
  }
  return 0;
}

}  // namespace

int RunSections(const Args& argsIn) {
  Args args = argsIn;
  PublishTarget target;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--owner") {
      long long uid = 0;
      if (!ParseInt(args[i + 1], 0, 0xFFFFFFFELL, &uid)) return Usage();
      target.ownerUid = uint32_t(uid);
      args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
      break;
    }
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  long long a = 0, b = 0, c = 0;
  std::string why;
  if (command == "show" && args.size() == 1) return Show();
  if (command == "switch" && args.size() == 3) {
    if (!ParseInt(args[1], 0, SwitchBlock::kChannelCount - 1, &a) || !ParseInt(args[2], 0, 255, &b)) {
      return Usage();
    }
    if (!PublishChannelSwitch(int(a), uint8_t(b), target, &why)) return Fail(why);
    return 0;
  }
  if (command == "prompt" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    if (!PublishPromptSwitch(args[1] == "on", target, &why)) return Fail(why);
    return 0;
  }
  SettingsBlock settings;
  ReadSettingsBlock(&settings);  // a block not published yet starts from the defaults
  if (command == "bigfile" && (args.size() == 2 || args.size() == 3)) {
    if (!ParseInt(args[1], INT64_MIN, INT64_MAX, &a)) return Usage();
    settings.SetBigFileLimit(a);
    if (args.size() == 3 && !settings.SetBigFileAction(Utf8ToUtf16(args[2]))) {
      return Fail("the action text is too long");
    }
    return PublishSettings(settings, target);
  }
  if (command == "scantime" && (args.size() == 2 || args.size() == 3)) {
    char* end = nullptr;
    float seconds = std::strtof(args[1].c_str(), &end);
    if (end == args[1].c_str() || *end != '\0' || !(seconds >= 0)) return Usage();
    settings.SetScanTimeSeconds(seconds);
    if (args.size() == 3) settings.SetTimeLimitSwitch(args[2] == "on" ? 1 : 0);
    return PublishSettings(settings, target);
  }
  if (command == "fragments" && args.size() == 2) {
    if (!ParseInt(args[1], 0, 0xFFFFFFFFLL, &a)) return Usage();
    settings.SetLogFragments(uint32_t(a));
    return PublishSettings(settings, target);
  }
  if (command == "severity" && args.size() == 5) {
    if (!ParseInt(args[1], 0, 15, &a) || !ParseInt(args[2], 0, 0xFFFFFFFFLL, &b) ||
        !ParseInt(args[3], INT32_MIN, INT32_MAX, &c)) {
      return Usage();
    }
    if (!settings.SetSeverityEntry(size_t(a), SeverityEntry{args[4], uint32_t(b), int32_t(c)})) {
      return Fail("the severity name is too long");
    }
    if (settings.SeverityCount() <= uint32_t(a)) settings.SetSeverityCount(uint32_t(a) + 1);
    return PublishSettings(settings, target);
  }
  if (command == "severities" && args.size() == 2) {
    if (!ParseInt(args[1], 0, 16, &a)) return Usage();
    settings.SetSeverityCount(uint32_t(a));
    return PublishSettings(settings, target);
  }
  return Usage();
}

}  // namespace cg::dlpagent

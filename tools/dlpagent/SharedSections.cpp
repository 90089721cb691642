/*
 * Runs the commands that read and change the two published blocks. RunSectionGroup strips the
 * shared options, calls the group's dispatcher and turns the returned SectionOutcome into a
 * message and an exit status, so the functions below report errors by returning them. Setters
 * check their text first and publish afterwards, keeping usage errors apart from publishing
 * failures. The show functions read a block and print it as text or JSON, and the JSON shapes come
 * from helpers that the combined output shares.
 */
#include "tools/dlpagent/SharedSections.h"

#include <optional>

#include "sections/SwitchBlock.h"
#include "tools/dlpagent/ArgumentValues.h"
#include "tools/dlpagent/SettingsKeys.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kOwnerNote =
    "Run it as the host's account, or as root with --owner UID of that account.\n";

// For errors that are not the caller's spelling, such as a failed read or publish; UsageError is
// the counterpart for bad arguments.
SectionOutcome Failure(std::string why) { return {kFailed, std::move(why)}; }

// Takes "--owner UID" out of *args.
SectionOutcome TakeOwnerOption(Args* args, PublishTarget* target) {
  // The index advances only past other arguments. After an erase the next argument has moved into
  // position i: "--owner 501 show" becomes "show" with i still 0.
  for (size_t i = 0; i < args->size();) {
    if ((*args)[i] != "--owner") {
      ++i;
      continue;
    }
    std::optional<int64_t> uid;
    // The upper bound is 4294967294 because 4294967295 is (uid_t)-1, which POSIX calls use to mean
    // no user id.
    if (i + 1 < args->size()) uid = ParseWholeNumber((*args)[i + 1], 0, 0xFFFFFFFELL);
    // One message covers a missing value, a value out of range and a second --owner, which is
    // refused rather than replacing the first.
    if (!uid || target->ownerUid) return UsageError("--owner takes one user id, 0-4294967294");
    target->ownerUid = uint32_t(*uid);
    args->erase(args->begin() + long(i), args->begin() + long(i) + 2);
  }
  return {};
}

}  // namespace

int RunSectionGroup(std::string_view group, void (*usage)(FILE* out), const Args& argsIn,
                    SectionCommands commands) {
  // A copy, because the option parsers below erase what they take and the caller's arguments are
  // const.
  Args args = argsIn;
  PublishTarget target;
  // Help is answered before the options are parsed, so a bad --owner beside it does not turn it
  // into an error.
  if (WantsHelp(args)) {
    usage(stdout);
    std::fputs(kOwnerNote, stdout);
    return kDone;
  }
  const bool json = TakeJsonOption(&args);
  SectionOutcome outcome = TakeOwnerOption(&args, &target);
  // Each step runs only while the outcome is still kDone, so the first error is the one reported.
  // This test must stay ahead of the next, which reads args[0].
  if (outcome.status == kDone && args.empty()) outcome = UsageError("no command given");
  if (outcome.status == kDone && json && args[0] != "show") {
    outcome = UsageError("only show takes --json");
  }
  if (outcome.status == kDone) outcome = commands(args, target, json);
  // A dispatcher returns an empty reason when nothing matched. The arguments are quoted without
  // the options already taken out: `switch set 5` gives "unknown command or wrong arguments: set
  // 5".
  if (outcome.status == kUsage && outcome.why.empty()) {
    outcome.why = "unknown command or wrong arguments: " + Joined(args);
  }
  if (outcome.status == kUsage) return cg::dlpagent::UsageError(group, outcome.why);
  if (outcome.status != kDone) return Failure(group, outcome.why);
  return kDone;
}

// Both arguments are range-checked before publishing, so the casts to int and uint8_t are exact. A
// bad argument is a usage error, while a refused publish is a failure.
SectionOutcome SetChannelSwitch(std::string_view item, std::string_view value,
                                const PublishTarget& target) {
  const std::optional<int64_t> index = ParseWholeNumber(item, 0, SwitchBlock::kChannelCount - 1);
  if (!index) return UsageError("the sub-channel takes 0-63, not '" + std::string(item) + "'");
  const std::optional<int64_t> byte = ParseWholeNumber(value, 0, 255);
  if (!byte) return UsageError("a switch takes 0-255, not '" + std::string(value) + "'");
  const Status published = PublishChannelSwitch(int(*index), uint8_t(*byte), target);
  if (!published.ok()) return Failure(published.message());
  return {};
}

SectionOutcome SetPromptSwitch(std::string_view onOff, const PublishTarget& target) {
  const std::optional<bool> on = ParseOnOff(onOff);
  if (!on) return UsageError("the prompt switch takes on or off, not '" + std::string(onOff) + "'");
  const Status published = PublishPromptSwitch(*on, target);
  if (!published.ok()) return Failure(published.message());
  return {};
}

// `edit` runs twice, first on a throwaway default image and then on the one read back, so it must
// be repeatable and have no effects beyond the image and the reason.
SectionOutcome EditSettings(const SettingsEdit& edit, const PublishTarget& target) {
  SettingsBlock image;
  std::string why;
  // A mistake in the command is told as such, whatever state the block is in.
  if (!edit(&image, &why)) return UsageError(why);
  // Drops the trial edit, so that the read starts from plain defaults.
  image = SettingsBlock();
  // Only a failed read stops here. A block that is not published yet passes, and the first `set`
  // then publishes the defaults with one field changed.
  if (Result<PublishedBlock> found = ReadPublishedSettingsBlock(&image, target); !found.ok()) {
    return Failure("cannot read the settings: " + found.status().message());
  }
  if (!edit(&image, &why)) return UsageError(why);
  const Status published = PublishSettingsBlock(image, target);
  if (!published.ok()) return Failure("cannot publish the settings: " + published.message());
  return {};
}

namespace {

// *published is set only on success; on failure the reason is in *why and the caller must not use
// the flag.
bool ReadSettings(const PublishTarget& target, SettingsBlock* image, bool* published,
                  std::string* why) {
  const Result<PublishedBlock> found = ReadPublishedSettingsBlock(image, target);
  if (!found.ok()) {
    *why = found.status().message();
    return false;
  }
  *published = *found == PublishedBlock::kPublished;
  return true;
}

bool ReadSwitches(const PublishTarget& target, PublishedSwitches* switches, bool* published,
                  std::string* why) {
  const Result<PublishedBlock> found = ReadPublishedSwitches(switches, target);
  if (!found.ok()) {
    *why = found.status().message();
    return false;
  }
  *published = *found == PublishedBlock::kPublished;
  return true;
}

// Used by ShowSettings and ShowBothJson, so the settings object has the same members in both
// outputs.
void SettingsObject(const SettingsBlock& image, bool published, JsonOut* out) {
  out->StartObject();
  out->Field("published", published);
  WriteSettingsJson(image, out);
  out->EndObject();
}

void SwitchesObject(const PublishedSwitches& switches, bool published, JsonOut* out) {
  out->StartObject();
  out->Field("published", published);
  out->Field("prompt", switches.prompt != 0);
  out->Key("sub_channels");
  out->StartArray();
  for (size_t i = 0; i < switches.channels.size(); ++i) {
    // Switches at 0 are left out, so a reader of the JSON has to take an absent item as 0. "item"
    // carries the channel index, because the position in the array does not.
    if (switches.channels[i] == 0) continue;
    out->StartObject();
    out->Field("item", int64_t(i));
    out->Field("value", int64_t(switches.channels[i]));
    out->EndObject();
  }
  out->EndArray();
  out->EndObject();
}

}  // namespace

SectionOutcome ShowBothJson(const PublishTarget& target) {
  SettingsBlock image;
  PublishedSwitches switches;
  bool settingsPublished = false, switchesPublished = false;
  std::string why;
  // Both blocks are read before any JSON is built, so a failure on the second does not leave half
  // an object on stdout.
  if (!ReadSettings(target, &image, &settingsPublished, &why)) {
    return Failure("cannot read the settings: " + why);
  }
  if (!ReadSwitches(target, &switches, &switchesPublished, &why)) {
    return Failure("cannot read the switches: " + why);
  }
  JsonOut out;
  out.StartObject();
  out.Key("settings");
  SettingsObject(image, settingsPublished, &out);
  out.Key("switches");
  SwitchesObject(switches, switchesPublished, &out);
  out.EndObject();
  out.Print();
  return {};
}

SectionOutcome ShowSettings(const PublishTarget& target, bool json) {
  SettingsBlock image;
  const Result<PublishedBlock> found = ReadPublishedSettingsBlock(&image, target);
  if (!found.ok()) return Failure("cannot read the settings: " + found.status().message());
  // An unpublished block is not an error: the command ends with kDone, prints the image's values
  // and tells the two cases apart by this flag.
  const bool published = *found == PublishedBlock::kPublished;
  if (json) {
    JsonOut out;
    SettingsObject(image, published, &out);
    out.Print();
    return {};
  }
  std::printf("settings block: %s\n", published ? "published" : "not published (defaults below)");
  PrintSettings(image, stdout);
  return {};
}

SectionOutcome ShowSwitches(const PublishTarget& target, bool json) {
  PublishedSwitches switches;
  const Result<PublishedBlock> found = ReadPublishedSwitches(&switches, target);
  if (!found.ok()) return Failure("cannot read the switches: " + found.status().message());
  const bool published = *found == PublishedBlock::kPublished;
  if (json) {
    JsonOut out;
    SwitchesObject(switches, published, &out);
    out.Print();
    return {};
  }
  std::printf("switch block: %s\n", published ? "published" : "not published (every switch 0)");
  std::printf("  prompt: %s\n", switches.prompt != 0 ? "on" : "off");
  for (size_t i = 0; i < switches.channels.size(); ++i) {
    if (switches.channels[i] != 0) std::printf("  sub-channel %zu: %u\n", i, switches.channels[i]);
  }
  return {};
}

}  // namespace cg::dlpagent

/*
 * Checks UUID text parsing and formatting against one shared 16-byte sample: each accepted
 * spelling must decode to it, and it must format to lower- or upper-case text that parses back.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/UuidText.h"

namespace cg {
namespace {

// Bytes stand in the order of their text digits: the group 4d6a0167 is 4d 6a 01 67, with no byte
// swapping.
constexpr UuidBytes kSample = {0x4d, 0x6a, 0x01, 0x67, 0x06, 0x91, 0x47, 0x44,
                               0xbf, 0x48, 0xcd, 0x80, 0xaa, 0x8e, 0x8a, 0x10};

TEST(UuidText, ParsesExactlyTheTextForm) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"lower", "4d6a0167-0691-4744-bf48-cd80aa8e8a10", true},
      {"upper", "4D6A0167-0691-4744-BF48-CD80AA8E8A10", true},
      {"mixed", "4d6A0167-0691-4744-Bf48-cd80aa8e8a10", true},
      {"braces", "{4d6a0167-0691-4744-bf48-cd80aa8e8a10}", false},
      {"no dashes", "4d6a016706914744bf48cd80aa8e8a10", false},
      {"dash moved", "4d6a016-70691-4744-bf48-cd80aa8e8a10", false},
      {"not a digit", "4d6a0167-0691-4744-bf48-cd80aa8e8a1g", false},
      {"blank", " 4d6a0167-0691-4744-bf48-cd80aa8e8a1", false},
      {"one short", "4d6a0167-0691-4744-bf48-cd80aa8e8a1", false},
      {"one long", "4d6a0167-0691-4744-bf48-cd80aa8e8a100", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    UuidBytes bytes{};
    // The marker differs from the sample's first byte, 0x4d, so a parser that stores leading bytes
    // before it meets the bad last digit of "not a digit" fails the check below.
    bytes[0] = 0x77;
    EXPECT_EQ(ParseUuidText(c.text, &bytes), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(bytes, kSample) << c.name;
    } else {
      EXPECT_EQ(bytes[0], 0x77) << c.name << ": untouched on failure";
    }
  }
}

TEST(UuidText, FormatsInEitherCaseAndReadsBack) {
  EXPECT_EQ(FormatUuidText(kSample), "4d6a0167-0691-4744-bf48-cd80aa8e8a10");
  EXPECT_EQ(FormatUuidText(kSample, true), "4D6A0167-0691-4744-BF48-CD80AA8E8A10");
  UuidBytes back{};
  ASSERT_TRUE(ParseUuidText(FormatUuidText(kSample, true), &back));
  EXPECT_EQ(back, kSample);
}

}  // namespace
}  // namespace cg
